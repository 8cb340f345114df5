// A project folder made for one test: the built-in shader Circuit installed
// at a locked version, its grass files, and whatever else a test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zem_gamesys/scene_file/document.hpp"
#include "zem_resource/resources.hpp"

namespace zem_engine::testing {

// Gives engine tests a throwaway project on disk. ProjectFolder makes a fresh temporary directory,
// writes files below it and deletes the whole tree when it goes out of scope. The free functions
// build the text of the lock file and of a small grass scene, which install_shader_circuit writes
// into the folder. It uses this one version for both the lock and the Circuit's own manifest, so
// the two agree.
inline constexpr std::string_view kShaderVersion = "1.4.2";

// Another version here gives a lock that disagrees with the manifest written by
// install_shader_circuit.
inline std::string shader_lock(std::string_view version = kShaderVersion, bool with_sky = true) {
  std::string text = "version = 1\n\n[[circuit]]\nid = \"zem.shader\"\nversion = \"" + std::string(version) +
                     "\"\nsha256 = \"00\"\nsource = \"builtin\"\nenabled = true\n";
  if (with_sky) text += "\n[[circuit]]\nid = \"zem_sky\"\nversion = \"0.3.0\"\nsha256 = \"00\"\nsource = \"builtin\"\n";
  return text;
}

// One clump: a root with one child, so copies have two records each.
inline std::string clump_fab() {
  zem_gamesys::scene_file::SceneFile fab;
  zem_gamesys::scene_file::EntityData root;
  root.id = 3;
  root.name = "Clump";
  zem_gamesys::scene_file::EntityData blade;
  blade.id = 7;
  blade.name = "Blade";
  // Refers to the root by its id, not by its place in the list.
  blade.parent = 3;
  blade.transform.translation = {0.0f, 0.5f, 0.0f};
  fab.entities = {root, blade};
  return zem_gamesys::scene_file::write_scene_file(fab);
}

class ProjectFolder {
public:
  ProjectFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-engine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~ProjectFolder() {
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would delete the same folder while the other object still uses it.
  ProjectFolder(const ProjectFolder&) = delete;
  ProjectFolder& operator=(const ProjectFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  zem_resource::Resources resources() const { return zem_resource::Resources(root_); }

  void write(std::string_view path, std::string_view text) const {
    const auto file = root_ / std::string(path);
    // An ofstream does not create folders, so the parents must exist first.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void remove(std::string_view path) const { std::filesystem::remove(root_ / std::string(path)); }

  // The shader Circuit with every grass file, locked at its own version.
  void install_shader_circuit(bool with_sky = true) const {
    write("circuits.lock", shader_lock(kShaderVersion, with_sky));
    write("circuits/zem.shader/circuit.toml",
          "[circuit]\nid = \"zem.shader\"\nname = \"Shader\"\nversion = \"" + std::string(kShaderVersion) + "\"\n");
    write("circuits/zem.shader/grass/GrassClump.zfab", clump_fab());
    write("circuits/zem.shader/grass/grass.spv", "spv");
    write("circuits/zem.shader/grass/GrassField.x", "// field");
    write("circuits/zem.shader/grass/GrassWind.x", "// wind");
  }

private:
  std::filesystem::path root_;
};

}  // namespace zem_engine::testing
