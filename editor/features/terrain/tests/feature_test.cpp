// The terrain feature's rows as the Scene View and the shell read them: when
// the brush applies, when a Terrain being placed looks for a stitched slot,
// and what the work after each frame's panels lets go, over the feature's
// own record and a terrain of the fixture project.
#include "zem_editor_terrain/feature.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_terrain/terrain_state.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

// Installs the terrain feature alone in a registry and gives the tests its tools, hooks and record
// without running the editor. The context is declared after the registry it is built from.
class TerrainRows : public testing::OpenedCubeFixture {
protected:
  // The order matters: the states are built from the registry, so the feature is installed first,
  // and the context borrows them only once the final object is in place.
  void SetUp() override {
    OpenedCubeFixture::SetUp();
    const EditorFeature list[] = {terrain_feature()};
    ASSERT_TRUE(registry.install(list));
    states = FeatureStates(registry);
    ctx.lend_states(states);
    tile = add_object(state_, ObjectKind::Terrain);
  }

  // A missing tool fails the test, yet a reference has to be returned, so the first tool stands
  // in. That needs at least one installed tool.
  const SceneToolSpec& tool(std::string_view mark) const {
    for (const SceneToolSpec* t : registry.scene_tools())
      if (t->mark == mark) return *t;
    ADD_FAILURE() << "no scene tool " << mark;
    return *registry.scene_tools().front();
  }

  // Stands for the end of one frame: hooks of other phases are skipped, so two calls act as two
  // frames.
  void after_panels() {
    for (const FrameHook* hook : registry.frame_hooks())
      if (hook->phase == FramePhase::AfterPanels) hook->run(ctx);
  }

  TerrainState& terrain() { return states.get<TerrainState>(); }

  FeatureRegistry registry;
  FeatureStates states;
  EditorContext ctx{registry, state_};
  Entity tile;
};

// The first case meets every condition and each later one breaks a single one, so a failure names
// the condition that was missed.
TEST_F(TerrainRows, TheBrushAppliesToASelectedTerrainWithAModeWhileTheSceneIsEdited) {
  struct Case {
    const char* what;
    SculptMode mode;
    bool select_tile, playing;
    std::optional<ObjectKind> armed;
    bool active;
  };
  const Case cases[] = {
      {"a mode on the selected tile", SculptMode::Raise, true, false, std::nullopt, true},
      {"the brush off", SculptMode::Off, true, false, std::nullopt, false},
      {"the cube selected", SculptMode::Smooth, false, false, std::nullopt, false},
      {"while playing", SculptMode::Lower, true, true, std::nullopt, false},
      {"a kind armed for placement", SculptMode::Flatten, true, false, ObjectKind::Cube, false},
  };
  const SceneToolSpec& brush = tool("sculpt");
  EXPECT_TRUE(brush.draws) << "its drag is no camera orbit";
  EXPECT_TRUE(brush.holds_clicks) << "a click sculpts rather than selects";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four inputs are set in each round, so nothing carries over from the case before.
    state_.terrain_brush.mode = c.mode;
    state_.selection = c.select_tile ? tile : cube();
    state_.playing = c.playing;
    ctx.view().scene.armed = c.armed;
    EXPECT_EQ(brush.active(ctx), c.active);
  }
}

TEST_F(TerrainRows, ATerrainBeingPlacedLooksForAStitchedSlotIn3DOnly) {
  struct Case {
    const char* what;
    std::optional<ObjectKind> armed;
    bool two_d;
    bool active;
  };
  const Case cases[] = {
      {"a Terrain armed in 3D", ObjectKind::Terrain, false, true},
      {"a Terrain armed in 2D", ObjectKind::Terrain, true, false},
      {"a cube armed", ObjectKind::Cube, false, false},
      {"nothing armed", std::nullopt, false, false},
  };
  const SceneToolSpec& placement = tool("terrain_placement");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The kind and the view's dimension are both set in each round; a cube in 3D shows that 3D
    // alone is not enough.
    ctx.view().scene.armed = c.armed;
    ctx.view().camera.camera.two_d = c.two_d;
    EXPECT_EQ(placement.active(ctx), c.active);
  }
  EXPECT_GT(placement.priority, 400) << "before the Scene View's own placement, whose ghost it stands in for";
}

TEST_F(TerrainRows, AfterThePanelsAStrokeTheBrushWasNotAskedAboutEnds) {
  terrain().sculpt_stroke.target = 2.0f;
  // The flag is set once, for the first frame. The stroke can end in the second call only if the
  // hook cleared the flag in the first.
  terrain().stroke_asked = true;
  after_panels();
  EXPECT_EQ(terrain().sculpt_stroke.target, 2.0f) << "asked this frame: the stroke goes on";
  after_panels();
  EXPECT_FALSE(terrain().sculpt_stroke.target) << "not asked: the stroke ends";
}

TEST_F(TerrainRows, AfterThePanelsThePlannedTilesGoOnceNoTerrainIsArmed) {
  const auto planned = [&] {
    // The entry holds no real plan, as the test looks only at whether entries and their count
    // survive the hook.
    terrain().stitch_plans.entries.push_back({tile, 1, 0, 7, std::nullopt});
    terrain().stitch_plans.plans_made = 1;
  };
  planned();
  ctx.view().scene.armed = ObjectKind::Terrain;
  after_panels();
  EXPECT_EQ(terrain().stitch_plans.entries.size(), 1u) << "kept while a Terrain is armed";
  // Another kind is armed rather than none, so the plans must go because the kind is not Terrain,
  // not because placement ended.
  ctx.view().scene.armed = ObjectKind::Cube;
  after_panels();
  EXPECT_TRUE(terrain().stitch_plans.entries.empty());
  EXPECT_EQ(terrain().stitch_plans.plans_made, 0u);
}

}  // namespace
}  // namespace zem_editor
