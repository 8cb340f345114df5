// A project on disk and an editor state opened on it, for the tests of the
// editor's documents: the folder is made from the 3D Starter template
// (camera, sun and a cube turned by scripts/spinner.x) under the title
// "Fixture", and each test may change its files before opening it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor::testing {

class ProjectFixture : public ::testing::Test {
protected:
  ProjectFixture() {
    NewProjectOptions options;
    options.title = "Fixture";
    options.kind = ProjectTemplate::Starter3d;
    auto made = create_project_from_template(dir_.path() / "fixture", options);
    if (!made) ADD_FAILURE() << made.error().to_string();
    project_ = std::filesystem::canonical(dir_.path() / "fixture");
  }

  // Opens the project into the state; fails the test when it does not open.
  void open() {
    auto opened = open_project(state_, project_);
    ASSERT_TRUE(opened) << opened.error().to_string();
  }

  // A file of the project (a project path), written whole.
  void put(std::string_view path, std::string_view text) const {
    const std::filesystem::path file = project_ / std::filesystem::path(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  // A file of the project as bytes; empty when it does not read.
  std::string read(std::string_view path) const {
    std::ifstream in(project_ / std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The scene of the editor's World as a save would collect it.
  zem_gamesys::scene_file::SceneFile current_scene() const {
    return zem_gamesys::scene_file::collect_current_scene(state_.app->world);
  }

  zem::testing::TempDir dir_{"zem-docs"};
  std::filesystem::path project_;
  EditorState state_ = new_editor_state();
};

// The fixture project opened, with its cube at hand: undo and redo tests
// move it and read where it stands.
class OpenedCubeFixture : public ProjectFixture {
protected:
  void SetUp() override { open(); }

  zem_ecs::World& world() { return state_.app->world; }
  zem_ecs::Entity cube() {
    auto found = zem_scene::find_by_name(world(), "Cube");
    EXPECT_TRUE(found);
    return found.value_or(zem_ecs::Entity{});
  }
  float cube_x() { return world().get<zem_scene::Transform>(cube())->translation.x; }
  void move_cube_to(float x) { world().get_mut<zem_scene::Transform>(cube())->translation.x = x; }
};

}  // namespace zem_editor::testing
