// Test support: a private Xvfb server on a display number it picks itself,
// with a private XDG_RUNTIME_DIR, stopped again when the object goes away.
// DISPLAY and XDG_RUNTIME_DIR point at it while it runs.
#pragma once

#include <sys/types.h>

#include <string>

#include "zem_base/error.hpp"

namespace zem_graphics::testing {

class XvfbServer {
public:
  static zem::Result<XvfbServer> start(int width = 1024, int height = 768);
  XvfbServer(XvfbServer&& other) noexcept;
  XvfbServer& operator=(XvfbServer&&) = delete;
  ~XvfbServer();

  const std::string& display() const { return display_; }
  const std::string& runtime_dir() const { return runtime_dir_; }

private:
  XvfbServer() = default;
  pid_t pid_ = -1;
  std::string display_;
  std::string runtime_dir_;
};

}  // namespace zem_graphics::testing
