// Shared helpers of the interface tests: a temporary project folder and
// running outside tools.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zem_xui::testing {

namespace fs = std::filesystem;

class TempProject {
public:
  TempProject() {
    std::string pattern = (fs::temp_directory_path() / "zem_xui_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    std::ofstream(root / "zem.project") << "name = \"test\"\n";
  }
  ~TempProject() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  // Writes the file with a modification time of `secs` seconds.
  void write(const std::string& path, const std::string& text, std::int64_t secs = 1'000'000) const {
    fs::path p = root / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
  }
  fs::path root;
};

// Standard output of a shell command; throws when it fails.
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

}  // namespace zem_xui::testing
