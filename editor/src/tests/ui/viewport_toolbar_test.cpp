// The toolbar floating over the Scene View, clicked through its widget
// marks in a headless frame: what each toggle switches and what it switches
// off, and which toggles the row offers while playing or with the
// assistant switched off.
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "scene_tools_fixture.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

class Toolbar : public testing::SceneToolsTest {
protected:
  // Clicks a toggle once the floating row has settled.
  void click(std::string_view name) {
    frame();
    frame();
    // The mark is looked up after both frames, because the click needs the toggle's final place.
    const std::optional<ImRect> at = mark(name);
    // A fatal assertion returns from this helper but not from the test that called it, which is
    // why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(at) << name;
    input.click(at->GetCenter());
    frame();
  }
  void select_cube() { state_.selection = cube(); }
};

TEST_F(Toolbar, CanvasAndRigTurnEachOtherOff) {
  open();
  select_cube();
  // Rig mode is set directly, so the Canvas click has something to switch off.
  state_.rig_mode = true;
  ASSERT_NO_FATAL_FAILURE(click("toggle_canvas"));
  EXPECT_TRUE(state_.canvas_mode);
  EXPECT_FALSE(state_.rig_mode) << "Canvas on leaves Rig mode";
  ASSERT_NO_FATAL_FAILURE(click("toggle_canvas"));
  EXPECT_FALSE(state_.canvas_mode);
  EXPECT_FALSE(state_.rig_mode) << "Canvas off changes nothing else";

  // Canvas, the sculpting brush and the 2D view are all on at once, so a single click on Rig has
  // to end the three of them.
  state_.canvas_mode = true;
  state_.terrain_brush.mode = SculptMode::Raise;
  toggle_two_d(view_record.camera.camera);
  ASSERT_NO_FATAL_FAILURE(click("toggle_rig"));
  follow_document(view_record.camera, state_);  // as the next frame does
  EXPECT_TRUE(state_.rig_mode);
  EXPECT_FALSE(state_.canvas_mode);
  EXPECT_EQ(state_.terrain_brush.mode, SculptMode::Off);
  EXPECT_FALSE(view_record.camera.camera.two_d);
  state_.canvas_mode = false;
  // The view goes back to 2D while Rig is still on. Turning Rig off must then leave this setting
  // alone.
  toggle_two_d(view_record.camera.camera);
  ASSERT_NO_FATAL_FAILURE(click("toggle_rig"));
  follow_document(view_record.camera, state_);
  EXPECT_FALSE(state_.rig_mode);
  EXPECT_TRUE(view_record.camera.camera.two_d) << "Rig off changes nothing else";
}

TEST_F(Toolbar, VolumesDiagramAndTheRowWhilePlaying) {
  open();
  ASSERT_TRUE(state_.volumes);
  ASSERT_NO_FATAL_FAILURE(click("toggle_volumes"));
  EXPECT_FALSE(state_.volumes);
  ASSERT_NO_FATAL_FAILURE(click("toggle_volumes"));
  EXPECT_TRUE(state_.volumes);
  // The starting value is remembered instead of assumed, since the toggle just has to flip it.
  const bool diagram = state_.diagram_visible;
  ASSERT_NO_FATAL_FAILURE(click("toggle_diagram"));
  EXPECT_NE(state_.diagram_visible, diagram);
  EXPECT_FALSE(mark("toggle_rig")) << "Rig is offered only for a model";

  // Canvas mode is on before play begins, so its toggle going away can be told apart from the mode
  // itself being cleared.
  state_.canvas_mode = true;
  state_.playing = true;
  frame();
  frame();
  EXPECT_FALSE(mark("toggle_canvas")) << "no Canvas toggle while playing";
  EXPECT_TRUE(state_.canvas_mode) << "the tool keeps its state underneath";
  EXPECT_TRUE(mark("toggle_volumes"));
}

TEST_F(Toolbar, TheAssistantToggleFollowsTheProject) {
  open();
  frame();
  frame();
  EXPECT_TRUE(mark("toggle_orvo"));
  // The setting changes in memory on the open project, and the row has to notice it within the
  // next two frames.
  state_.project->config.orvo.enabled = false;
  frame();
  frame();
  EXPECT_FALSE(mark("toggle_orvo"));
  // Another toggle that is still there proves the row itself was drawn, so the missing mark is not
  // the result of an absent toolbar.
  EXPECT_TRUE(mark("toggle_diagram"));
}

}  // namespace
}  // namespace zem_editor
