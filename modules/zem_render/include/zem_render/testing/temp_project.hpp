// Test helpers: a private project folder removed at the end.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "zem_resource/resources.hpp"

namespace zem_render::testing {

// Gives a test its own folder under the system temp directory for as long as the object lives, and
// removes it on destruction. Each write goes through a fresh Resources rooted there and turns a
// returned error into an exception, so a failed setup ends the test at once.
class TempProject {
public:
  TempProject() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / fmt::format("zem_render_test_{:08x}{:08x}", rd(), rd());
    std::filesystem::create_directories(root_);
  }
  ~TempProject() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  const std::filesystem::path& root() const { return root_; }
  zem_resource::Resources resources() const { return zem_resource::Resources(root_); }
  void write(const std::string& path, std::string_view text) const {
    auto r = resources().write(path, text);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  void write_bytes(const std::string& path, std::span<const unsigned char> bytes) const {
    auto r = resources().write(path, bytes);
    if (!r) throw std::runtime_error(r.error().to_string());
  }

private:
  std::filesystem::path root_;
};

}  // namespace zem_render::testing
