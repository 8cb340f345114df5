// The terrain tools in the Scene View, drawn headlessly with scripted
// input: a sculpt drag across a seam (the camera stays, clicks do not
// select), the brush circle only over the selected tile's group, and a
// Terrain placed beside a tile as its stitched neighbour.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "panel_fixture.hpp"
#include "scripted_input.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_editor_terrain/terrain_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_gamesys::terrain::Terrain;

class TerrainView : public testing::PanelFixture {
protected:
  // Fonts are installed before the first frame. The fixed camera keeps the points used below
  // inside the view, which screen_of checks for each of them.
  void SetUp() override {
    install_fonts(gui);
    ASSERT_NO_FATAL_FAILURE(open());
    // Looking down at the ground around x = 32 from above and in front,
    // x from about -20 to 85 across the view.
    view_record.camera.camera.target = {32.0f, 0.0f, 0.0f};
    view_record.camera.camera.distance = 90.0f;
    view_record.camera.camera.pitch = 0.9f;
    view_record.camera.camera.yaw = 0.0f;
  }
  void frame() {
    zem_gui::run_frame(gui, kScreen, [&] { scene_game_view(context()); });
  }
  zem_ecs::World& world() { return state_.app->world; }
  // The default terrain is 64 units wide and centred on its position, so a tile at 0 reaches from
  // -32 to 32. Without a group it stands alone. The transforms are propagated here so that they
  // are right before the next frame.
  Entity tile(float x, float z, std::optional<std::string> group) {
    zem_scene::Transform t;
    t.translation = {x, 0.0f, z};
    const Entity e = zem_scene::spawn_named(world(), "Tile", t);
    world().insert(e, Terrain{});
    if (group) set_stitch_group(world(), e, *group);
    zem_scene::propagate_transforms(world());
    return e;
  }
  // Works from the view rectangle, so a frame must have been drawn first. A point out of view
  // fails the test without stopping it; one that cannot be projected gives (0, 0).
  ImVec2 screen_of(const glm::vec3& p) {
    const glm::mat4 vp = zem_render::draw::camera_view_proj(
        editor_view_projection(view_record.camera.camera,
                               view_record.view_rect.GetWidth() / std::max(view_record.view_rect.GetHeight(), 1.0f)));
    const std::optional<ImVec2> at = project_to_screen(vp, view_record.view_rect, p);
    EXPECT_TRUE(at && view_record.view_rect.Contains(*at)) << "the point is not in view";
    // Whole points: the GUI library rounds the pointer down.
    return at ? ImVec2(std::floor(at->x), std::floor(at->y)) : ImVec2();
  }
  // 129 samples over 64 units are 0.5 apart, so on a tile at 0 column 128 lies at x = 32, and row
  // 64 is the middle line, z = 0.
  float at(Entity e, std::uint32_t row, std::uint32_t column) {
    return world().get<Terrain>(e)->heights[static_cast<std::size_t>(row) * 129 + column];
  }
  // Whether the last frame drew a vertex of this colour.
  bool drew(Rgba colour) const {
    // Compares the packed colour exactly, alpha included. Vertices carry the colour before
    // blending, so what lies behind a shape does not matter.
    const ImU32 c = to_gui(colour);
    for (const auto& list : gui.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == c) return true;
    return false;
  }
  // Entities without a Name are skipped, and the whole name must match: "Terrain" does not find
  // "Stitched Terrain".
  std::vector<Entity> named(std::string_view name) {
    std::vector<Entity> found;
    for (Entity e : world().alive_entities())
      if (auto n = world().get<zem_scene::Name>(e); n && n->text == name) found.push_back(e);
    return found;
  }

  const ImVec2 kScreen{900.0f, 640.0f};
  // Draws a frame through the callback between input steps, so the view sees a drag as a course of
  // movements and not as one jump.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(TerrainView, ASculptDragAcrossTheSeamRaisesBothTilesAndLeavesTheCamera) {
  const Entity west = tile(0.0f, 0.0f, "g");
  const Entity east = tile(64.0f, 0.0f, "g");
  state_.selection = west;
  state_.terrain_brush = TerrainBrush{4.0f, 0.5f, SculptMode::Raise};
  frame();
  const EditorCamera camera = view_record.camera.camera;
  // From 4 units west of the seam at x = 32 to 4 units east of it. The button stays down until
  // release() below, so the stroke can be seen under way.
  input.drag_to(screen_of({28.0f, 0.0f, 0.0f}), screen_of({36.0f, 0.0f, 0.0f}), 0, 6);
  EXPECT_TRUE(ui.feature_states.get<TerrainState>().sculpt_stroke.target) << "a stroke is under way";
  input.release();
  frame();
  EXPECT_FALSE(ui.feature_states.get<TerrainState>().sculpt_stroke.target) << "releasing the button ends the stroke";
  // Row 64, column 128 is the point (32, 0) in x and z, right on the path of the drag.
  EXPECT_GT(at(west, 64, 128), 0.1f);
  // The east tile begins at x = 32, so its column 8 is at 36, where the drag ended.
  EXPECT_GT(at(east, 64, 8), 0.0f) << "4 units into the neighbour";
  for (std::uint32_t row = 0; row < 129; ++row) ASSERT_EQ(at(west, row, 128), at(east, row, 0)) << row;
  EXPECT_EQ(view_record.camera.camera, camera) << "the drag sculpted instead of orbiting";

  // A click while the tool is on sculpts but does not select.
  input.click(screen_of({40.0f, 0.0f, 0.0f}));
  // The click was at x = 40, on the east tile, so a selection would have changed from west.
  EXPECT_EQ(state_.selection, west);
  // With the tool Off the same click selects the tile under it.
  state_.terrain_brush.mode = SculptMode::Off;
  frame();
  input.click(screen_of({40.0f, 0.0f, 10.0f}));
  EXPECT_EQ(state_.selection, east);
}

TEST_F(TerrainView, TheBrushCircleShowsOnlyOverTheSelectedTilesGroup) {
  // Three tiles around one corner: the selected one, its stitched neighbour to the east, and one
  // of another group whose near edge is at z = -32.
  const Entity west = tile(0.0f, 0.0f, "g");
  tile(64.0f, 0.0f, "g");
  tile(0.0f, -64.0f, "other");
  state_.selection = west;
  state_.terrain_brush = TerrainBrush{4.0f, 0.5f, SculptMode::Smooth};
  frame();
  const Rgba inner{68, 53, 110, 115};
  const Rgba dot{170, 139, 255};
  // The point is projected with the view rectangle of the last frame, so a frame has to come
  // before the first hover.
  const auto hover = [&](const glm::vec3& p) {
    gui.pointer_moved(screen_of(p));
    frame();
    frame();
  };
  hover({20.0f, 0.0f, 0.0f});
  EXPECT_TRUE(drew(inner));
  EXPECT_TRUE(drew(dot));
  hover({50.0f, 0.0f, -10.0f});
  EXPECT_TRUE(drew(inner)) << "a tile of the same group";
  // z = -40 is past the selected tile's edge at -32, so the pointer is over the other group's
  // tile.
  hover({20.0f, 0.0f, -40.0f});
  EXPECT_FALSE(drew(inner)) << "a tile of another group";
  EXPECT_FALSE(drew(dot));
  gui.pointer_moved(ImVec2(kScreen.x + 50.0f, 10.0f));
  frame();
  EXPECT_FALSE(drew(inner)) << "outside the view";
  state_.terrain_brush.mode = SculptMode::Off;
  // The same point showed the circle at the start, so only the mode can account for its absence.
  hover({20.0f, 0.0f, 0.0f});
  EXPECT_FALSE(drew(inner)) << "the tool is off";
}

TEST_F(TerrainView, ATerrainPlacedBesideATilesEdgeJoinsItAsAStitchedNeighbour) {
  const Entity lone = tile(0.0f, 0.0f, std::nullopt);
  const Rgba overlay_fill{33, 29, 45, 45};
  frame();
  // Starts the placement directly in the view's state; the click that places the object clears it
  // again.
  ui.feature_states.get<SceneViewState>().placement = ObjectKind::Terrain;
  // x = 40 is 8 units outside the tile's east edge at 32, near enough for the stitched neighbour
  // to be offered.
  gui.pointer_moved(screen_of({40.0f, 0.0f, 0.0f}));
  frame();
  frame();
  EXPECT_TRUE(drew(overlay_fill)) << "the planned tile's grid";
  input.click(screen_of({40.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(ui.feature_states.get<SceneViewState>().placement.has_value());
  const std::vector<Entity> added = named("Stitched Terrain");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(state_.selection, added[0]);
  // The lone tile had no group, so placing the neighbour has to give the new one to both.
  EXPECT_EQ(stitch_group_of(world(), lone), "terrain-1");
  EXPECT_EQ(stitch_group_of(world(), added[0]), "terrain-1");
  // The new centre is at 64, one tile width from the first, and not at the clicked x = 40: the
  // edges meet exactly at 32.
  EXPECT_EQ(world().get<zem_scene::Transform>(added[0])->translation, glm::vec3(64.0f, 0.0f, 0.0f));

  // In the middle of a tile nothing is offered: an ordinary Terrain.
  ui.feature_states.get<SceneViewState>().placement = ObjectKind::Terrain;
  gui.pointer_moved(screen_of({0.0f, 0.0f, 0.0f}));
  frame();
  frame();
  EXPECT_FALSE(drew(overlay_fill));
  input.click(screen_of({0.0f, 0.0f, 0.0f}));
  // The exact name leaves out the stitched tile added above, so the one match is the terrain from
  // this click.
  const std::vector<Entity> plain = named("Terrain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(stitch_group_of(world(), plain[0]));
}

}  // namespace
}  // namespace zem_editor
