// Rig editing in a real window under a private Xvfb server with openbox,
// driven by xdotool at the editor's widget marks: a drag on a rig volume's
// Radius field, and the translucent volumes of Rig mode, which the
// toolbar's Rig toggle turns off again. Edits are read back from the saved
// scene.
//
// Run: ctest --preset dev -L display -R RigWindow (needs Xvfb, openbox,
// xdotool, ImageMagick).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "window_lane.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using Shot = testing::Screenshot;

// The Starter's Cube, renamed Hero, rigged with one large sphere volume
// "Spine" around it, saved before the editor starts.
class RigWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Rig Tools"));
    EditorState state = new_editor_state();
    auto opened = open_project(state, project_);
    ASSERT_TRUE(opened) << opened.error().to_string();
    scene_file_ = project_ / fs::path(*state.scene_path);
    zem_ecs::World& world = state.app->world;
    const std::optional<zem_ecs::Entity> cube = zem_scene::find_by_name(world, "Cube");
    ASSERT_TRUE(cube);
    world.insert(*cube, zem_scene::Name{"Hero"});
    world.insert(*cube, new_rig());
    const zem_ecs::Entity spine = zem_scene::spawn_named(world, "Spine", zem_scene::Transform{});
    ASSERT_TRUE(zem_scene::set_parent(world, spine, *cube, 0));
    zem_gamesys::rig::RigVolume volume;
    volume.shape = zem_gamesys::rig::RigSphere{kRadius};
    world.insert(spine, volume);
    auto saved = save_scene(state);
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
  Shot shot() {
    auto taken = capture();
    return taken ? std::move(*taken) : Shot{};
  }
  // Saves through the header's button and waits for the file to change.
  void save() {
    const auto before = fs::last_write_time(scene_file_);
    click("header_save");
    for (int i = 0; i < 100 && fs::last_write_time(scene_file_) == before; ++i) pause(100);
  }
  // Waits up to 20 s for the mark to go.
  bool mark_gone(std::string_view name) const {
    for (int i = 0; i < 200; ++i) {
      if (!testing::find_mark(marks(), name)) return true;
      pause(100);
    }
    return false;
  }

  static constexpr float kRadius = 1.5f;
  fs::path scene_file_;
};

TEST_F(RigWindow, A50PixelDragOnTheRadiusFieldAddsAQuarter) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Spine"}));
  ASSERT_TRUE(wait_mark("section_rig_volume")) << "no Rig volume card for the selected volume";
  const std::optional<ImRect> field = wait_mark("inspector_rig_radius");
  ASSERT_TRUE(field);
  pause(1000);
  const ImVec2 from = testing::find_mark(marks(), "inspector_rig_radius")->GetCenter();
  std::vector<ImVec2> path;
  for (int k = 0; k <= 5; ++k) path.emplace_back(from.x + 10.0f * static_cast<float>(k), from.y);
  drag(path);
  wait_frames(3);
  save();
  const auto spine = testing::saved_object(scene_file_, "Spine");
  ASSERT_TRUE(spine);
  ASSERT_TRUE(spine->rig_volume);
  const auto* sphere = std::get_if<zem_gamesys::rig::RigSphere>(&spine->rig_volume->shape);
  ASSERT_TRUE(sphere);
  EXPECT_NEAR(sphere->radius, kRadius + 0.25f, 1e-3f) << "speed 0.005 over 50 points";
}

TEST_F(RigWindow, FitModeShowsTranslucentVolumesUntilTheRigToggleLeavesIt) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Hero", "--rig", "fit"}));
  ASSERT_TRUE(wait_mark("rig_step_fit")) << "no rig mode panel";
  ASSERT_TRUE(wait_mark("toggle_rig"));
  wait_frames(3);
  pause(1000);
  const Shot rigging = shot();
  click("toggle_rig");
  ASSERT_TRUE(mark_gone("rig_step_fit")) << "the Rig toggle leaves Rig mode";
  wait_frames(3);
  pause(1000);
  const Shot plain = shot();

  // Beside the model, inside the sphere's outline: as the selection frames
  // it, the cube's left edge stands about 150 pixels left of its centre and
  // the sphere's about 320.
  const std::optional<ImRect> centre = wait_mark("gizmo_x_base");
  ASSERT_TRUE(centre) << "the gizmo on the selected Hero";
  const ImVec2 c = centre->GetCenter();
  const int x = static_cast<int>(c.x) - 255, y = static_cast<int>(c.y) - 15, side = 30;
  const std::array<int, 3> with = rigging.mean(x, y, side, side);
  const std::array<int, 3> without = plain.mean(x, y, side, side);
  // The volume colour (64, 235, 204) at alpha 0.3 over the scene: green and
  // blue rise clearly more than red.
  const int green = with[1] - without[1], blue = with[2] - without[2], red = with[0] - without[0];
  EXPECT_GT(green, 20) << fmt::format("rig ({}, {}, {}) plain ({}, {}, {})", with[0], with[1], with[2], without[0],
                                      without[1], without[2]);
  EXPECT_GT(blue, 15);
  EXPECT_GT(green, red + 15);
}

TEST_F(RigWindow, AnimateOpensTheTimelineInThePoseStep) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Hero", "--rig", "animate"}));
  EXPECT_TRUE(wait_mark("rig_new_clip")) << "the Animation timeline";
  EXPECT_TRUE(wait_mark("rig_panel_reset_pose", 5)) << "Reset pose shows in the Pose step only";
}

}  // namespace
}  // namespace zem_editor
