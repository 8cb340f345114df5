// Test support: a private Xvfb server on a display number it picks itself,
// with a private XDG_RUNTIME_DIR, stopped again when the object goes away.
// DISPLAY and XDG_RUNTIME_DIR point at it while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "zem_base/error.hpp"

namespace zem_graphics::testing {

// Owns a child Xvfb process and a temporary runtime folder, and ends both in its destructor.
// start() makes the folder, forks the server, waits on a pipe for its display number and only then
// changes the environment, so a failed start leaves the variables as they were. Moving hands the
// process and folder to the new object.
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

inline zem::Result<XvfbServer> XvfbServer::start(int width, int height) {
  XvfbServer server;
  char dir_template[] = "/tmp/zem-xdg-XXXXXX";
  if (!mkdtemp(dir_template)) return zem::fail("making a runtime folder: {}", std::strerror(errno));
  // Stored at once, so that each failing return below removes the folder through the destructor.
  server.runtime_dir_ = dir_template;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return zem::fail("making a pipe: {}", std::strerror(errno));
  std::string fd_text = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_t pid = fork();
  if (pid < 0) return zem::fail("starting Xvfb: {}", std::strerror(errno));
  if (pid == 0) {
    // The server must not outlive a test program that dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The pipe is close-on-exec; clearing the flag here lets just the write end pass into Xvfb,
    // under the number given to -displayfd.
    fcntl(fds[1], F_SETFD, 0);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO), dup2(null, STDOUT_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  server.pid_ = pid;
  // With the parent's copy closed, a server that exits early ends the pipe, and read returns 0
  // instead of leaving the loop to wait out its timeout.
  close(fds[1]);
  // Xvfb writes the display number it chose, then a newline, once it listens.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The number may arrive in pieces, so only the newline marks it complete: "9" then "9\n" gives
  // ":99". The 20 s limit applies to each wait.
  while (number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return zem::fail("Xvfb did not report a display number");
  number.erase(number.find('\n'));
  server.display_ = ":" + number;
  setenv("DISPLAY", server.display_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", server.runtime_dir_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  return server;
}

// The source is left with pid -1 and an empty folder name, so its destructor does nothing.
inline XvfbServer::XvfbServer(XvfbServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      display_(std::move(other.display_)),
      runtime_dir_(std::exchange(other.runtime_dir_, std::string())) {}

inline XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!runtime_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtime_dir_, ec);
  }
}

}  // namespace zem_graphics::testing
