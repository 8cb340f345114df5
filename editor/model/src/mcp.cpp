// The project's MCP server: finding the zem.mcp Circuit's program, the
// user's consent to run it, starting and stopping the child process, and
// registering it with the AI coding tools.
#include "zem_editor_model/mcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor_model/child_process.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_json/codec.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMcpCircuit = "zem.mcp";
constexpr std::string_view kClientName = "zem";
constexpr const char* kConsentFile = "mcp-allowed.txt";
// The AI tools' command lines answer at once; a stuck one is not waited for.
constexpr auto kToolTimeLimit = std::chrono::seconds(60);

auto log() { return zem::log::target("zem_editor"); }

zem::Error system_error(std::string_view what, int err) {
  return zem::Error(std::strerror(err)).context(std::string(what));
}

// The project folder as the consent names it: canonical when it can be.
fs::path project_key(const fs::path& project) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(project, ec);
  return ec ? project : canonical;
}

std::string consent_line(const fs::path& project, std::string_view sha256) {
  return fmt::format("{}\t{}", sha256, project_key(project).string());
}

// The consent file's lines; none without a settings folder.
zem::Result<std::vector<std::string>> consent_lines(fs::path& file) {
  auto folder = zem::fs::settings_dir();
  if (!folder) return zem::fail("no Zem settings folder");
  file = *folder / kConsentFile;
  std::vector<std::string> lines;
  std::error_code ec;
  if (!fs::exists(file, ec)) return lines;
  auto text = zem::fs::read_text(file);
  if (!text) return zem::fail(std::move(text));
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end != 0) lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

bool consent_given(const fs::path& project, std::string_view sha256) {
  fs::path file;
  auto lines = consent_lines(file);
  if (!lines) return false;
  const std::string wanted = consent_line(project, sha256);
  return std::find(lines->begin(), lines->end(), wanted) != lines->end();
}

// What the consent covers: the SHA-256 of the one server file the manifest
// names, or, when it names several, of the list of their SHA-256 and names,
// so that a change to any of them asks again.
zem::Result<std::string> server_digest(const std::vector<fs::path>& files) {
  std::string listing;
  for (const fs::path& file : files) {
    // Never through a link, nor from a pipe, which would hold the editor.
    std::string bytes;
    if (int err = zem::fs::read_file_into(file, bytes, zem::fs::kNoLimit, zem::fs::Links::Refuse))
      return zem::fail(zem::Error(zem::fs::read_failure_text(err))
                           .context(fmt::format("reading {}", file.string()))
                           .context("reading the MCP server program"));
    if (files.size() == 1) return zem_circuit::sha256_hex(bytes);
    listing += fmt::format("{}  {}\n", zem_circuit::sha256_hex(bytes), file.filename().string());
  }
  return zem_circuit::sha256_hex(listing);
}

// A TCP port on the loopback address, held by a bound socket until the
// server listens on it, so that no one else takes it in between. The socket
// allows a server that binds with SO_REUSEADDR beside it, as servers do.
struct ReservedPort {
  int fd = -1;
  std::uint16_t port = 0;
};
zem::Result<ReservedPort> reserve_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return zem::fail(system_error("opening a socket", errno));
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int err = errno;
    ::close(fd);
    return zem::fail(system_error("choosing a port for the MCP server", err));
  }
  return ReservedPort{fd, ntohs(address.sin_port)};
}

// The owners of the sockets that listen on this TCP port, on any address,
// from the system's tables.
std::vector<uid_t> listening_uids(std::uint16_t port) {
  std::vector<uid_t> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    if (zem::fs::read_file_into(table, text) != 0) continue;
    std::string_view rest = text;
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the heading
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.size(), rest.find('\n'));
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(rest.size(), end + 1));
      // sl local rem st tx:rx tr:when retrnsmt uid ...
      std::vector<std::string_view> fields;
      while (!line.empty() && fields.size() < 8) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t stop = std::min(line.size(), line.find(' '));
        fields.push_back(line.substr(0, stop));
        line.remove_prefix(stop);
      }
      if (fields.size() < 8 || fields[3] != "0A") continue;  // 0A: listening
      const std::size_t colon = fields[1].rfind(':');
      if (colon == std::string_view::npos) continue;
      const std::string local_port(fields[1].substr(colon + 1));
      if (std::strtoul(local_port.c_str(), nullptr, 16) != port) continue;
      out.push_back(static_cast<uid_t>(std::strtoul(std::string(fields[7]).c_str(), nullptr, 10)));
    }
  }
  return out;
}

// The server's entry for one client's JSON file in the project, merged
// under `section`. The file and its folder keep to the project's inside
// rule: a cloned project whose ".gemini" leads to the user's own settings
// gets nothing read or written there.
zem::Result<void> merge_client_file(const fs::path& project, const fs::path& relative, std::string_view section,
                                    zem_json::Value entry) {
  const fs::path file = project / relative;
  if (auto inside = zem::fs::check_inside(project, relative.parent_path()); !inside)
    return zem::fail(std::move(inside.error()).context(fmt::format("registering with {}", file.string())));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  zem_json::Value root = zem_json::Object{};
  if (fs::is_symlink(status)) {
    log()->warn("{} is a link; left as it is", file.string());
    return {};
  }
  if (fs::exists(status)) {
    std::string text;
    if (int err = zem::fs::read_file_into(file, text, zem::fs::kNoLimit, zem::fs::Links::Refuse))
      return zem::fail("reading {}: {}", file.string(), zem::fs::read_failure_text(err));
    auto parsed = zem_json::read_bytes<zem_json::Value>(text);
    if (!parsed || !parsed->is_object()) {
      log()->warn("{} is not a JSON object; left as it is", file.string());
      return {};
    }
    root = std::move(*parsed);
  }
  zem_json::Object& members = root.as_object();
  zem_json::Value& servers = members[std::string(section)];
  if (!servers.is_object()) {
    if (!servers.is_null()) {
      log()->warn("{} holds \"{}\" that is not an object; left as it is", file.string(), section);
      return {};
    }
    servers = zem_json::Object{};
  }
  servers.as_object()[std::string(kClientName)] = std::move(entry);
  return zem::fs::write_atomic(file, zem_json::to_pretty_text(root) + "\n", {.inside = project, .make_folders = true});
}

// One AI tool's command line: its old entry removed (it may not exist),
// then the server added. A tool that is not installed is skipped.
zem::Result<void> register_with_tool(const std::string& tool, std::vector<std::string> remove,
                                     std::vector<std::string> add, const fs::path& project) {
  remove.insert(remove.begin(), tool);
  auto removed = run_captured(remove, kToolTimeLimit, project);
  if (!removed && removed.error() == std::errc::no_such_file_or_directory) return {};
  add.insert(add.begin(), tool);
  auto added = run_captured(add, kToolTimeLimit, project);
  if (!added) return zem::fail(system_error(fmt::format("starting {}", tool), added.error().value()));
  if (added->timed_out) return zem::fail("{} did not finish", tool);
  if (added->exit_status != 0)
    return zem::fail("{} ended with status {}: {}", tool, added->exit_status, added->err + added->out);
  return {};
}

}  // namespace

McpServer::McpServer(std::string address, fs::path root, fs::path program, pid_t pid, int stdin_fd, int port_fd)
    : address_(std::move(address)),
      root_(std::move(root)),
      program_(std::move(program)),
      pid_(pid),
      stdin_fd_(stdin_fd),
      port_fd_(port_fd) {}

McpServer::McpServer(McpServer&& other) noexcept
    : address_(std::move(other.address_)),
      root_(std::move(other.root_)),
      program_(std::move(other.program_)),
      pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      port_fd_(std::exchange(other.port_fd_, -1)),
      ended_(other.ended_) {}

McpServer& McpServer::operator=(McpServer&& other) noexcept {
  if (this != &other) {
    stop();
    address_ = std::move(other.address_);
    root_ = std::move(other.root_);
    program_ = std::move(other.program_);
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    port_fd_ = std::exchange(other.port_fd_, -1);
    ended_ = other.ended_;
  }
  return *this;
}

McpServer::~McpServer() { stop(); }

void McpServer::stop() {
  if (pid_ > 0) {
    // The whole group: whatever the server started goes with it.
    (void)::kill(-pid_, SIGKILL);
    (void)::kill(pid_, SIGKILL);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (port_fd_ >= 0) ::close(port_fd_);
  port_fd_ = -1;
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool McpServer::has_ended() {
  if (ended_ || pid_ <= 0) return true;
  if (port_fd_ >= 0) {
    // Until the server listens, its port is held for it; whoever else is
    // found listening there is not this server.
    const std::uint16_t port =
        static_cast<std::uint16_t>(std::strtoul(address_.substr(address_.rfind(':') + 1).c_str(), nullptr, 10));
    const std::vector<uid_t> owners = listening_uids(port);
    if (std::any_of(owners.begin(), owners.end(), [](uid_t u) { return u != ::geteuid(); })) {
      log()->warn("the MCP server's port {} was taken by another user's program", port);
      ended_ = true;
      return true;
    }
    if (!owners.empty()) {
      ::close(port_fd_);
      port_fd_ = -1;
    }
  }
  siginfo_t info{};
  // Left a zombie (WNOWAIT) for the drop to reap.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_)
    ended_ = true;
  return ended_;
}

namespace {

// A server file is hashed, made executable and run: only a regular file
// that really lies in the Circuit's folder. A link there could lead to any
// file of the user's (a private key made executable becomes readable by
// everyone), and a pipe would hold the editor.
zem::Result<void> check_server_file(const fs::path& project, const fs::path& circuit, const fs::path& file) {
  const fs::path circuit_folder = project / circuit;
  if (auto inside = zem::fs::check_inside(project, circuit); !inside)
    return zem::fail(std::move(inside.error()).context(fmt::format("the MCP server file {}", file.string())));
  if (auto inside = zem::fs::check_inside(circuit_folder, file.lexically_relative(circuit_folder).parent_path());
      !inside)
    return zem::fail(std::move(inside.error()).context(fmt::format("the MCP server file {}", file.string())));
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0)
    return zem::fail(system_error(fmt::format("reading the MCP server file {}", file.string()), errno));
  if (S_ISLNK(st.st_mode))
    return zem::fail("the MCP server file {} is a link; Zem runs only a regular file inside the {} Circuit's folder",
                     file.string(), kMcpCircuit);
  if (!S_ISREG(st.st_mode)) return zem::fail("the MCP server file {} is not a regular file", file.string());
  return {};
}

// Every file the zem.mcp Circuit's manifest names as its server, inside the
// Circuit's folder; the first is the program that runs.
zem::Result<std::vector<fs::path>> mcp_server_files(const fs::path& project) {
  auto circuits = zem_circuit::list_installed_circuits(project);
  if (!circuits) return zem::fail(std::move(circuits));
  auto found = std::find_if(circuits->begin(), circuits->end(),
                            [](const zem_circuit::InstalledCircuit& c) { return c.lock_entry.id == kMcpCircuit; });
  if (found == circuits->end()) return zem::fail("the {} Circuit is not installed", kMcpCircuit);
  if (found->problem) return zem::fail("the {} Circuit: {}", kMcpCircuit, *found->problem);
  if (!found->manifest || found->manifest->entry.server.empty())
    return zem::fail("the {} Circuit names no server program", kMcpCircuit);
  std::vector<fs::path> files;
  for (const std::string& entry : found->manifest->entry.server) {
    auto file = zem::fs::join_inside(project / "circuits" / std::string(kMcpCircuit), entry);
    if (!file) return zem::fail(std::move(file));
    if (!file->has_filename()) return zem::fail("MCP server has no file name");
    if (auto checked = check_server_file(project, fs::path("circuits") / std::string(kMcpCircuit), *file); !checked)
      return zem::fail(std::move(checked));
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace

zem::Result<fs::path> mcp_server_program(const fs::path& project) {
  auto files = mcp_server_files(project);
  if (!files) return zem::fail(std::move(files));
  return files->front();
}

std::optional<McpConsentRequest> mcp_consent_needed(const fs::path& project) {
  auto files = mcp_server_files(project);
  if (!files) return std::nullopt;
  auto digest = server_digest(*files);
  if (!digest) return std::nullopt;
  if (consent_given(project, *digest)) return std::nullopt;
  return McpConsentRequest{project_key(project), files->front(), *digest};
}

zem::Result<void> allow_mcp_server(const McpConsentRequest& request) {
  if (request.project.native().find('\n') != std::string::npos)
    return zem::fail("the project folder's name holds a line break");
  fs::path file;
  auto lines = consent_lines(file);
  if (!lines) return zem::fail(std::move(lines));
  const std::string line = consent_line(request.project, request.sha256);
  if (std::find(lines->begin(), lines->end(), line) != lines->end()) return {};
  lines->push_back(line);
  std::string text;
  for (const std::string& l : *lines) text += l + "\n";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return zem::fail(system_error(fmt::format("creating {}", file.parent_path().string()), ec.value()));
  return zem::fs::write_atomic(file, text);
}

zem::Result<McpServer> start_mcp_server(const fs::path& project) {
  auto files = mcp_server_files(project);
  if (!files) return zem::fail(std::move(files));
  if (!zem::fs::settings_dir()) return zem::fail("no Zem settings folder");
  auto digest = server_digest(*files);
  if (!digest) return zem::fail(std::move(digest));
  // The server runs in the project folder: relative paths would then name
  // something else.
  std::error_code ec;
  const fs::path folder = fs::absolute(project, ec);
  if (ec) return zem::fail(system_error(fmt::format("finding {}", project.string()), ec.value()));
  const fs::path program = fs::absolute(files->front(), ec);
  if (ec) return zem::fail(system_error(fmt::format("finding {}", files->front().string()), ec.value()));
  // Checked again here, on the bytes about to run.
  if (!consent_given(project, *digest))
    return zem::fail("{} has not been allowed to run for this project", program.string());
  if (auto made = make_executable(program); !made) return zem::fail(std::move(made));
  auto port = reserve_loopback_port();
  if (!port) return zem::fail(std::move(port));
  const std::string address = fmt::format("127.0.0.1:{}", port->port);

  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(port->fd);
    return zem::fail(system_error("making the MCP server's input", err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Its own process group, so that stopping it reaches what it started.
  auto spawned = spawn_in_own_group({program.string(), "--tcp", address, "--project-root", folder.string()}, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (!spawned) {
    ::close(input[1]);
    ::close(port->fd);
    return zem::fail(system_error(fmt::format("starting {}", program.string()), spawned.error().value()));
  }
  const pid_t pid = *spawned;
  return McpServer(address, project, program, pid, input[1], port->fd);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool same_path(const McpServer& server, const fs::path& folder) { return same_folder(server.root(), folder); }

zem::Result<void> register_mcp_clients(const fs::path& project, const fs::path& program) {
  const std::string name(kClientName);
  const std::vector<std::string> command{program.string(), "--project-root", project.string()};
  std::optional<zem::Error> first;
  auto keep = [&](zem::Result<void> done) {
    if (!done && !first) first = std::move(done.error());
  };
  std::vector<std::string> codex_add{"mcp", "add", name, "--"};
  codex_add.insert(codex_add.end(), command.begin(), command.end());
  keep(register_with_tool("codex", {"mcp", "remove", name}, codex_add, project));
  std::vector<std::string> claude_add{"mcp", "add", name, "--"};
  claude_add.insert(claude_add.end(), command.begin(), command.end());
  keep(register_with_tool("claude", {"mcp", "remove", name}, claude_add, project));

  zem_json::Array args;
  for (std::size_t i = 1; i < command.size(); ++i) args.emplace_back(command[i]);
  zem_json::Object vscode{{"type", "stdio"}, {"command", command[0]}, {"args", args}};
  keep(merge_client_file(project, fs::path(".vscode") / "mcp.json", "servers", vscode));
  zem_json::Object gemini{{"command", command[0]}, {"args", args}};
  keep(merge_client_file(project, fs::path(".gemini") / "settings.json", "mcpServers", gemini));
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace zem_editor
