// A project folder, a folder of source files and stand-in Blender programs
// for the model import tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor::testing {

namespace fs = std::filesystem;

// Writes an executable shell script into `folder` and returns its path.
inline fs::path write_script(const fs::path& folder, const std::string& name, std::string_view body) {
  const fs::path p = folder / name;
  fs::create_directories(folder);
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
  return p;
}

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
    return write_script(dir_.path() / "bin", name, body);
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

// A stand-in for Blender: the shell text that records its arguments in
// args.txt and copies a real model asset (one triangle and the warning "a
// warning", made by the asset writer into asset/) next to the manifest path
// it is given.
class StandInBlender {
public:
  explicit StandInBlender(const fs::path& folder) : asset_(folder / "asset"), args_(folder / "args.txt") {
    namespace ma = zem_render::model_asset;
    const zem_resource::Resources out(asset_);
    std::vector<zem_render::MeshVertex> triangle = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    std::vector<ma::BakedFrame> frames(1);
    frames[0].slots.push_back(triangle);
    auto written = ma::write_model_asset(out, "geometry.zmodel", {ma::Material{}}, frames, {}, 0, {"a warning"});
    EXPECT_TRUE(written) << written.error().to_string();
  }

  const fs::path& asset() const { return asset_; }

  std::string copy_asset() const {
    return "printf '%s\\n' \"$@\" > '" + args_.string() + "'\n/bin/cp '" + asset_.string() +
           "'/* \"$(/usr/bin/dirname \"${10}\")\"/\n";
  }

private:
  fs::path asset_;
  fs::path args_;
};

inline constexpr std::string_view kPlainObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

}  // namespace zem_editor::testing
