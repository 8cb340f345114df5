// Test support: openbox managing the windows of the current DISPLAY (start
// an XvfbServer first), for what only a window manager does: frames,
// close requests, fullscreen. Stopped when the object goes away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "zem_base/error.hpp"

namespace zem_graphics::testing {

class WindowManager {
public:
  // Starts openbox and waits until it announces itself on the root window.
  static zem::Result<WindowManager> start();
  WindowManager(WindowManager&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  WindowManager& operator=(WindowManager&&) = delete;
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  WindowManager() = default;
  pid_t pid_ = -1;
};

namespace detail {
// True once a window manager has set _NET_SUPPORTING_WM_CHECK on the root.
inline bool root_names_a_window_manager() {
  std::string out;
  if (FILE* pipe = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out.find("window id #") != std::string::npos;
}
}  // namespace detail

inline zem::Result<WindowManager> WindowManager::start() {
  WindowManager manager;
  const pid_t pid = fork();
  if (pid < 0) return zem::fail("starting openbox: {}", std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO), dup2(null, STDOUT_FILENO);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  manager.pid_ = pid;
  // Generous: a loaded machine can take a while to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      manager.pid_ = -1;
      return zem::fail("openbox ended at start (status {}); is it installed?",
                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (detail::root_names_a_window_manager()) return manager;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return zem::fail("openbox did not take over the display within 60 s");
}

}  // namespace zem_graphics::testing
