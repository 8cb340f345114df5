// Small desktop helpers around an export: opening folders and web pages,
// starting the exported game, and serving a web export on this computer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_export_security/registry.hpp"

namespace zem_export_security {

// Opens a folder in the desktop file manager (xdg-open, the path as its one
// argument, no shell). Failures are not reported.
void open_folder(const std::filesystem::path& folder);
// Opens a web address in the desktop browser, the same way.
void open_url(std::string_view url);

// An HTTP server on 127.0.0.1 that serves the files inside one folder and
// nothing else: no "..", no link that leads out, only GET and HEAD.
class PreviewServer {
public:
  static zem::Result<std::unique_ptr<PreviewServer>> start(const std::filesystem::path& folder);
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops serving and waits for the server thread.
  void stop();
  // Lets the server run until the process ends.
  void detach();

  struct State;

private:
  PreviewServer() = default;
  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
};

// For "linux", starts the game program of the export folder; for "web",
// serves the folder and opens it in the browser; any other platform fails
// with "This build is for {}, not this computer".
zem::Result<void> start_web_preview_server(const std::filesystem::path& output, const ExportCard& card);

}  // namespace zem_export_security
