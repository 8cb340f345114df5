// For tests: a limit on the size of the files this process writes while the
// object lives. A write past it fails with EFBIG ("File too large") rather
// than ending the process, and root is held to it too, so it makes a write
// fail where permissions cannot and no name can be put in the way.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace zem::testing {

class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace zem::testing
