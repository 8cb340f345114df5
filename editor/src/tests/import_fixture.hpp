// A project folder, a folder of source files and stand-in Blender programs
// for the model import tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_editor::testing {

namespace fs = std::filesystem;

class ImportFixture : public ::testing::Test {
protected:
  ImportFixture() {
    fs::create_directories(dir_.path() / "project");
    fs::create_directories(dir_.path() / "outside");
    project_ = fs::canonical(dir_.path() / "project");
    outside_ = fs::canonical(dir_.path() / "outside");
  }

  // Writes an executable shell script and returns its path.
  fs::path script(const std::string& name, std::string_view body) const {
    const fs::path p = dir_.path() / "bin" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }

  static void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Every path under the project, relative, folders ending in "/".
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(project_); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), project_).generic_string();
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.insert(rel);
    }
    return out;
  }

  // Staging entries left in the models folder.
  std::set<std::string> leftovers() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(project_ / "models", ec))
      if (e.path().filename().string().starts_with(".tmp")) out.insert(e.path().filename().string());
    return out;
  }

  zem::testing::TempDir dir_{"zem-import"};
  fs::path project_;
  fs::path outside_;
};

inline constexpr std::string_view kPlainObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

}  // namespace zem_editor::testing
