// The project's MCP server: the "zem.mcp" Circuit's server program, run as
// a child process listening on the loopback address, registered with the
// AI coding tools. Nothing of a project runs before the user allowed that
// project and that exact program (its SHA-256) in the editor; the consent
// is kept in the settings folder and asked again when the program changes.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zem_base/error.hpp"

namespace zem_editor {

// A running MCP Circuit server. Dropping it kills the process (errors
// ignored), closes its standard input and waits for it (errors ignored).
// `port_fd` holds the server's port until the server listens on it.
class McpServer {
public:
  McpServer(std::string address, std::filesystem::path root, std::filesystem::path program, pid_t pid, int stdin_fd,
            int port_fd = -1);
  McpServer(McpServer&& other) noexcept;
  McpServer& operator=(McpServer&& other) noexcept;
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;
  ~McpServer();

  const std::string& address() const { return address_; }  // "127.0.0.1:<port>"
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& program() const { return program_; }
  pid_t pid() const { return pid_; }
  // Asks without waiting whether the process ended; an error of that
  // question counts as ended, and so does another user's program found
  // listening on the server's port.
  bool has_ended();

private:
  void stop();
  std::string address_;
  std::filesystem::path root_;
  std::filesystem::path program_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_fd_ = -1;
  bool ended_ = false;
};

// The server program of the project's installed "zem.mcp" Circuit: the
// first `entry.server` path of its manifest, inside the Circuit's folder.
zem::Result<std::filesystem::path> mcp_server_program(const std::filesystem::path& project);

// A program waiting for the user's consent before it may run.
struct McpConsentRequest {
  std::filesystem::path project;  // canonical
  std::filesystem::path program;
  // Lowercase hex: of the program's bytes when the manifest names it alone
  // as the server; else of the list of its server files' SHA-256 and names.
  std::string sha256;
  friend bool operator==(const McpConsentRequest&, const McpConsentRequest&) = default;
};

// What consent the project's server program needs: none when it is
// allowed already (or when it cannot be found: starting then reports why).
std::optional<McpConsentRequest> mcp_consent_needed(const std::filesystem::path& project);

// Records in the settings folder that this project may run this program.
zem::Result<void> allow_mcp_server(const McpConsentRequest& request);

// Starts the allowed server program (made executable first) with "--tcp"
// 127.0.0.1:<free port> and "--project-root" <folder>.
zem::Result<McpServer> start_mcp_server(const std::filesystem::path& project);

// Whether two paths name the same folder: equal text, or equal components.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the server serves this folder (paths compared component by
// component).
bool same_path(const McpServer& server, const std::filesystem::path& folder);

// Registers the server program (run by the tools themselves with
// "--project-root" <folder>) with the AI coding tools under the name "zem":
// the codex and claude command lines (when installed), and entries merged
// into the project's .vscode/mcp.json and .gemini/settings.json, other
// servers kept. A file that does not parse, or a link, is left as it is
// with a logged warning. The first failure, after every tool was tried.
zem::Result<void> register_mcp_clients(const std::filesystem::path& project, const std::filesystem::path& program);

// A file's modification time to the nanosecond.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What the last background poll saw of the open project.
struct McpWatch {
  std::optional<std::filesystem::path> root;
  std::optional<FileTime> lock_time;  // of circuits.lock; none when unreadable
  bool enabled = false;
  bool auto_start = false;
  friend bool operator==(const McpWatch&, const McpWatch&) = default;
};

}  // namespace zem_editor
