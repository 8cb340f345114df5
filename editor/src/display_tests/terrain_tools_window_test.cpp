// The terrain brush in a real window under a private Xvfb server with
// openbox, on the software driver, driven by xdotool at the widget marks:
// on a scene of two stitched tiles, "sculpt_raise" and a drag across their
// seam raise both sides alike, the seam shows no crack on screen, and the
// saved scene holds equal heights on both sides of it.
//
// Run: ctest --preset dev -L display -R TerrainToolsWindow (needs Xvfb,
// openbox, xdotool, ImageMagick's import).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/ext/matrix_projection.hpp>

#include "window_lane.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using Shot = testing::Screenshot;
using zem_gamesys::terrain::Terrain;

constexpr float kSeamX = 132.0f;  // West spans x 68 .. 132, East 132 .. 196

class TerrainToolsWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_display(1600, 1200));
    ASSERT_NO_FATAL_FAILURE(make_project("Terrain Game"));
    auto opened = open_project(state_, project_);
    if (opened) view_opened_project(view_, state_);
    ASSERT_TRUE(opened) << opened.error().to_string();
    // Two flat 64-unit tiles of 129² samples side by side in one group,
    // away from the starter's cube.
    zem_ecs::World& world = state_.app->world;
    for (const auto& [name, x] : {std::pair{"Tile West", 100.0f}, std::pair{"Tile East", 164.0f}}) {
      zem_scene::Transform t;
      t.translation = {x, 0.0f, 0.0f};
      const zem_ecs::Entity e = zem_scene::spawn_named(world, name, t);
      world.insert(e, Terrain{});
      set_stitch_group(world, e, "terrain-1");
    }
    zem_scene::propagate_transforms(world);
    auto saved = save_scene(state_);
    ASSERT_TRUE(saved) << saved.error().to_string();
  }

  // Where a world point shows in the view once the start-up framing of the
  // selected tile has ended.
  ImVec2 project(const ImRect& view, const glm::vec3& p) const {
    const auto v = editor_view_projection(camera_, view.GetWidth() / std::max(view.GetHeight(), 1.0f));
    const glm::vec3 s =
        glm::projectZO(p, v.view, v.projection, glm::vec4(view.Min.x, view.Min.y, view.GetWidth(), view.GetHeight()));
    return ImVec2(s.x, s.y);
  }

  // Both tiles' heights as the header's Save wrote them.
  std::optional<std::pair<std::vector<float>, std::vector<float>>> saved_heights() {
    click("header_save");
    wait_frames(3);
    auto scene = sf::parse_scene_file(zem::testing::slurp(project_ / fs::path(*state_.scene_path)));
    EXPECT_TRUE(scene) << (scene ? "" : scene.error().to_string());
    if (!scene) return std::nullopt;
    std::optional<std::vector<float>> west, east;
    for (const sf::EntityData& e : scene->entities) {
      if (!e.terrain) continue;
      if (e.name == "Tile West") west = e.terrain->heights;
      if (e.name == "Tile East") east = e.terrain->heights;
    }
    EXPECT_TRUE(west && east) << "both tiles saved with their terrain";
    if (!west || !east) return std::nullopt;
    return std::pair{*west, *east};
  }

  EditorState state_ = new_editor_state();
  EditorView view_;  // as the editor sets it on opening the project
  EditorCamera camera_;
};

TEST_F(TerrainToolsWindow, RaisingAcrossTheSeamLeavesNoCrackAndEqualSharedSamples) {
  // The editor frames the selection at start; the same framing, run to its
  // end here, gives the camera to project with.
  const auto west = zem_scene::find_by_name(state_.app->world, "Tile West");
  ASSERT_TRUE(west);
  state_.selection = *west;
  frame_selection(view_, state_);
  for (int i = 0; i < 600; ++i) step_framing(view_.camera, 0.05f);
  camera_ = view_.camera;

  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Tile West", "--dark"}));
  ASSERT_TRUE(wait_mark("sculpt_raise")) << "the Terrain card shows its modes";
  pause(1500);
  const ImRect view = scene_view_rect();
  ASSERT_GT(view.GetWidth(), 100.0f);
  click("sculpt_raise");
  ASSERT_TRUE(wait_mark("inspector_sculpt_hint", 20)) << "the mode is on";

  // A drag along z = 0 from 4 units inside West to 4 units inside East,
  // each step seen in frames of its own.
  std::vector<ImVec2> path;
  for (int i = 0; i <= 8; ++i) path.push_back(project(view, {kSeamX - 4.0f + static_cast<float>(i), 0.0f, 0.0f}));
  for (const ImVec2& p : path) ASSERT_TRUE(view.Contains(p)) << "the seam is in view";
  drag(path, 1);
  // The pointer leaves the view, so that the brush circle is not drawn
  // over the seam.
  xdotool(fmt::format("mousemove --window {} {} {}", window_, 5, 5));
  wait_frames(4);
  const std::optional<Shot> shot = capture();
  ASSERT_TRUE(shot);

  const auto heights = saved_heights();
  ASSERT_TRUE(heights);
  const auto& [w, e] = *heights;
  ASSERT_EQ(w.size(), 129u * 129u);
  ASSERT_EQ(e.size(), 129u * 129u);
  float highest = 0.0f;
  int unequal = 0;
  for (std::size_t row = 0; row < 129; ++row) {
    unequal += w[row * 129 + 128] != e[row * 129];
    highest = std::max(highest, w[row * 129 + 128]);
  }
  EXPECT_EQ(unequal, 0) << "shared samples of the two tiles that differ";
  EXPECT_GT(highest, 0.3f) << "the drag raised the seam";
  EXPECT_GT(e[64 * 129 + 4], 0.0f) << "and the ground inside East";

  // The seam's stretch under the brush, as the saved heights place it on
  // screen, with a margin of 4 pixels: a crack between the tiles would
  // show the dark backdrop through the ground there.
  ImRect region(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
  for (int row = 54; row <= 74; ++row) {
    const float z = static_cast<float>(row) * 0.5f - 32.0f;
    const ImVec2 p = project(view, {kSeamX, w[static_cast<std::size_t>(row) * 129 + 128], z});
    region.Add(p);
  }
  region.Expand(4.0f);
  region.ClipWith(view);
  ASSERT_GT(region.GetArea(), 0.0f);
  int dark = 0;
  for (int y = static_cast<int>(region.Min.y); y < static_cast<int>(region.Max.y); ++y)
    for (int x = static_cast<int>(region.Min.x); x < static_cast<int>(region.Max.x); ++x)
      if (std::max({shot->at(x, y, 0), shot->at(x, y, 1), shot->at(x, y, 2)}) < 60) ++dark;
  EXPECT_LE(dark, 2) << "backdrop pixels along the seam in " << region.Min.x << "," << region.Min.y << " .. "
                     << region.Max.x << "," << region.Max.y;
}

}  // namespace
}  // namespace zem_editor
