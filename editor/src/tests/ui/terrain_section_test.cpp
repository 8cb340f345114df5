// The Terrain card: its body over a working copy (modes, the gesture hint,
// ranges, resolutions, "🎲", Flatten, the greyed size of a stitched tile)
// and the card in the Inspector panel over stitched tiles of an open
// project (what re-stitches, removal while sculpting, generator settings
// per object).
#include "zem_editor_terrain/terrain_section.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "zem_editor_features/features.hpp"
#include "zem_editor_inspector/testing/inspector_fixture.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using testing::InspectorPanel;
using zem_ecs::Entity;
using zem_gamesys::terrain::generate_terrain_heights;
using zem_gamesys::terrain::Terrain;

// Draws the card's body alone, with no project or Inspector around it. The drawing reads these
// members in each frame, so a test may set one directly and the next click works with it. The
// lambda holds this, so a body must stay where it was built.
struct TerrainBody {
  EditorState state = new_editor_state();
  Terrain terrain;
  TerrainSectionValues values{TerrainBrush{}, TerrainGenSettings{}, false, Entity{}};
  InspectorPanel panel;
  TerrainBody() {
    panel.draw = [this] { terrain_section_body(state, terrain, values); };
  }
};

// The expected terrain for a seed. The fixed arguments match the default generator settings, so
// the result can be compared with what the card makes while only its seed has changed.
Terrain hills(std::uint32_t seed) {
  Terrain t;
  generate_terrain_heights(t, seed, 6.0f, 0.5f, 0.0f, 0.0f);
  return t;
}

TEST(TerrainBody, TheHintShowsWhileAModeIsOnWithTheGestureNames) {
  TerrainBody b;
  EXPECT_FALSE(b.panel.shows("inspector_sculpt_hint"));
  b.panel.click("sculpt_smooth");
  EXPECT_EQ(b.values.brush.mode, SculptMode::Smooth);
  EXPECT_TRUE(b.panel.shows("inspector_sculpt_hint"));
  b.panel.click("sculpt_flatten");
  EXPECT_EQ(b.values.brush.mode, SculptMode::Flatten);

  // The text is built from the gesture settings: left button and Ctrl by default. A modifier of
  // None reads as "Off" in the sentence.
  EXPECT_EQ(sculpt_hint(Gestures{}), "Left-drag to sculpt \u00B7 Ctrl reverses the brush");
  Gestures other;
  other.sculpt = PointerButton::Middle;
  other.reverse_sculpt = GestureModifier::Alt;
  EXPECT_EQ(sculpt_hint(other), "Middle-drag to sculpt \u00B7 Alt reverses the brush");
  other.sculpt = PointerButton::Right;
  other.reverse_sculpt = GestureModifier::None;
  EXPECT_EQ(sculpt_hint(other), "Right-drag to sculpt \u00B7 Off reverses the brush");
}

TEST(TerrainBody, BrushFieldsStopAtTheirLimits) {
  struct Case {
    const char* field;
    const char* typed;
    // A pointer to member lets one loop check either field: it picks size or strength out of the
    // brush.
    float TerrainBrush::*member;
    float want;
  };
  const Case cases[] = {
      {"inspector_brush_size", "0.1", &TerrainBrush::size, 0.25f},
      {"inspector_brush_size", "900", &TerrainBrush::size, 200.0f},
      {"inspector_brush_strength", "0", &TerrainBrush::strength, 0.01f},
      {"inspector_brush_strength", "5", &TerrainBrush::strength, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    // A new body for each case, so a value left by one cannot hide a field that ignored the typing
    // in the next.
    TerrainBody b;
    b.panel.type_number(c.field, c.typed);
    EXPECT_EQ(b.values.brush.*c.member, c.want);
  }
}

TEST(TerrainBody, TheResolutionInUseChangesNothingAnotherResamples) {
  TerrainBody b;
  b.terrain = hills(3);
  const Terrain before = b.terrain;
  b.panel.choose("inspector_terrain_resolution", "129 \u00D7 129");
  EXPECT_TRUE(same_bits(b.terrain, before));
  b.panel.choose("inspector_terrain_resolution", "257 \u00D7 257");
  EXPECT_EQ(b.terrain.resolution, 257u);
  ASSERT_EQ(b.terrain.heights.size(), 257u * 257u);
  // 257 samples span 256 steps, twice the 128 of the old grid, so old row 1, column 1 (index 130)
  // falls on new row 2, column 2 (index 516).
  EXPECT_EQ(b.terrain.heights[2 * 257 + 2], before.heights[1 * 129 + 1]) << "a sample on both grids keeps its height";
}

TEST(TerrainBody, TheDiceTakesTheNextSeedAndGeneratesEachTime) {
  struct Step {
    std::uint32_t from, to;
  };
  // The next seed depends only on the present one: 1 gives 27590 and that gives 27847, the same
  // two seeds the clicks below go through.
  for (const Step& s : {Step{0, 12345}, Step{1, 27590}, Step{27590, 27847}}) EXPECT_EQ(next_random_seed(s.from), s.to);

  TerrainBody b;  // seed 1
  for (std::uint32_t want : {27590u, 27847u}) {
    // One click both stores the new seed and generates the heights; no separate click on the
    // generate button is needed.
    b.panel.click("inspector_new_random_seed");
    EXPECT_EQ(b.values.generator.seed, want);
    EXPECT_EQ(b.terrain, hills(want));
  }
  b.panel.click("inspector_flatten");
  EXPECT_TRUE(std::ranges::all_of(b.terrain.heights, [](float h) { return h == 0.0f; }));
  // Set directly in the values, then used by the generate button, which keeps the seed at 27847
  // and takes only the new height.
  b.values.generator.height = 2.0f;
  b.panel.click("inspector_generate_hills");
  Terrain lower;
  generate_terrain_heights(lower, 27847, 2.0f, 0.5f, 0.0f, 0.0f);
  EXPECT_EQ(b.terrain, lower);
}

TEST(TerrainBody, AStitchedTileShowsItsSizeGreyedWithTheNote) {
  for (bool stitched : {false, true}) {
    SCOPED_TRACE(stitched ? "stitched" : "alone");
    TerrainBody b;
    b.values.stitched = stitched;
    EXPECT_EQ(b.panel.shows("inspector_stitched_note"), stitched);
    b.panel.type_number("inspector_size", "5000");
    // Alone, 5000 is cut to the limit of 4096. Stitched, the greyed field takes no input and the
    // default of 64 stays.
    EXPECT_EQ(b.terrain.size, stitched ? 64.0f : 4096.0f);
  }
  TerrainBody b;
  b.panel.click("inspector_collider");
  EXPECT_FALSE(b.terrain.collide);
}

// Two stitched tiles side by side, the selected one flat at 1 and its east
// neighbour flat at 2, so that a seam differs until something re-stitches.
class TerrainCard : public testing::InspectorFixture {
protected:
  // The Terrain card is a row of the program's table.
  TerrainCard() : InspectorFixture(editor_registry()) {}
  // The base class must have set up the project before tiles can be spawned, and a fatal failure
  // there ends the setup. A tile is 64 wide, so centres at 0 and 64 put the shared edge at x = 32.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InspectorFixture::SetUp());
    west = tile("West", 0.0f, 1.0f);
    east = tile("East", 64.0f, 2.0f);
    state_.selection = west;
  }
  // The heights go straight into the world, past the card, so the seam between 1 and 2 stays
  // unequal. The transforms are propagated by hand because no frame has run yet.
  Entity tile(std::string_view name, float x, float height) {
    zem_scene::Transform t;
    t.translation = {x, 0.0f, 0.0f};
    const Entity e = zem_scene::spawn_named(world(), name, t);
    Terrain terrain;
    std::fill(terrain.heights.begin(), terrain.heights.end(), height);
    world().insert(e, terrain);
    set_stitch_group(world(), e, "terrain-1");
    zem_scene::propagate_transforms(world());
    return e;
  }
  // Looks the component up at each call, so a check sees the latest edit. The entity must have a
  // Terrain: the pointer is not tested.
  const Terrain& terrain(Entity e) { return *world().get<Terrain>(e); }
  // Heights are stored row by row, 129 to a row. Column 128 is the east edge of a tile and column
  // 0 the west edge, so those two meet at the seam.
  float at(Entity e, std::uint32_t row, std::uint32_t column) { return terrain(e).heights[row * 129 + column]; }

  Entity west, east;
};

TEST_F(TerrainCard, OnlyAHeightEditSpreadsToTheNeighboursSeam) {
  panel.type_number("inspector_sand_level", "-1");
  EXPECT_EQ(terrain(west).sand_height, -1.0f);
  EXPECT_EQ(at(east, 10, 0), 2.0f) << "a level is no height: the neighbour is left alone";

  panel.click("inspector_flatten");
  // West is now 0 and east was 2: a mean would give 1, so 0 shows that the edited side is copied.
  // Column 1 keeps its 2, as only the seam column is written.
  EXPECT_EQ(at(east, 10, 0), 0.0f) << "the edited tile's seam wins";
  EXPECT_EQ(at(east, 10, 1), 2.0f);

  panel.click("inspector_generate_hills");
  for (std::uint32_t row = 0; row < 129; ++row) ASSERT_EQ(at(west, row, 128), at(east, row, 0)) << row;
  // Two flat tiles would also agree along the seam, so this makes sure that the comparison above
  // had hills to compare.
  EXPECT_NE(at(west, 64, 64), 0.0f) << "hills were made";
}

TEST_F(TerrainCard, BrushEditsReachTheEditorAndRemovalSwitchesSculptingOff) {
  panel.type_number("inspector_brush_size", "9");
  EXPECT_EQ(state_.terrain_brush.size, 9.0f);
  panel.click("sculpt_raise");
  EXPECT_EQ(state_.terrain_brush.mode, SculptMode::Raise);
  panel.click("section_remove_terrain");
  EXPECT_FALSE(world().has<Terrain>(west));
  // Only the mode is reset with the terrain gone; the brush size set above is kept.
  EXPECT_EQ(state_.terrain_brush.mode, SculptMode::Off);
  EXPECT_EQ(state_.terrain_brush.size, 9.0f);
}

TEST_F(TerrainCard, EachTerrainKeepsItsOwnGeneratorSettings) {
  panel.type_number("inspector_seed", "42");
  EXPECT_EQ(terrain_generator_settings(panel.gui, west).seed, 42u);
  state_.selection = east;
  frame();
  // East was never edited, so it has the defaults and not the 42 typed for west.
  EXPECT_EQ(terrain_generator_settings(panel.gui, east), TerrainGenSettings{});
  const Entity other = select_new("Other");
  frame();
  (void)other;
  state_.selection = west;
  frame();
  EXPECT_EQ(terrain_generator_settings(panel.gui, west).seed, 42u);
  panel.click("inspector_new_random_seed");
  // The dice goes on from west's own seed of 42, not from the default seed or from that of the
  // tile selected in between.
  EXPECT_EQ(terrain_generator_settings(panel.gui, west).seed, next_random_seed(42));
}

}  // namespace
}  // namespace zem_editor
