// The frame driver's checkpoint: a drag or a focused text field is one step,
// recorded once the interface is at rest.
#include <gtest/gtest.h>

#include <imgui.h>

#include "zem_editor_kit/at_rest.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

class HistoryTest : public testing::OpenedCubeFixture {};

// One frame of a panel holding a drag value bound to the cube's x, then the
// frame driver's checkpoint with its at-rest rule.
class DragPanel {
public:
  explicit DragPanel(EditorState& state) : state_(state) {}

  void frame() {
    zem_gui::run_frame(gui_, ImVec2(400.0f, 300.0f), [&] {
      auto cube = zem_scene::find_by_name(state_.app->world, "Cube");
      float x = state_.app->world.get<zem_scene::Transform>(*cube)->translation.x;
      ImGui::SetNextItemWidth(200.0f);
      if (ImGui::DragFloat("x", &x, 0.1f)) state_.app->world.get_mut<zem_scene::Transform>(*cube)->translation.x = x;
      field_ = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
    record_undo_step(state_, interface_at_rest(gui_));
  }
  ImVec2 field_centre() const { return field_.GetCenter(); }
  zem_gui::Context& gui() { return gui_; }

private:
  EditorState& state_;
  zem_gui::Context gui_;
  ImRect field_;
};

TEST_F(HistoryTest, ADragRecordsOneStepWhenThePointerIsReleased) {
  const float start = cube_x();
  DragPanel panel(state_);
  panel.frame();
  EXPECT_TRUE(state_.undo_stack.empty()) << "nothing changed yet";

  ImVec2 at = panel.field_centre();
  panel.gui().pointer_moved(at);
  panel.frame();
  panel.gui().pointer_button(0, true);
  panel.frame();
  for (int i = 0; i < 6; ++i) {
    at.x += 15.0f;
    panel.gui().pointer_moved(at);
    panel.frame();
    EXPECT_TRUE(state_.undo_stack.empty()) << "frame " << i << " of the drag";
  }
  EXPECT_NE(cube_x(), start) << "the drag moved the cube";
  panel.gui().pointer_button(0, false);
  panel.frame();
  panel.frame();
  ASSERT_EQ(state_.undo_stack.size(), 1u);
  EXPECT_EQ(state_.redo_stack.size(), 0u);
  EXPECT_EQ(state_.recorded_scene, zem_gamesys::scene_file::collect_current_scene(world()));

  undo(state_);
  EXPECT_EQ(cube_x(), start) << "the whole drag is one step";
}

TEST_F(HistoryTest, AFocusedTextFieldIsNotAtRest) {
  zem_gui::Context gui;
  std::string text = "abc";
  ImRect field;
  const auto frame = [&] {
    zem_gui::run_frame(gui, ImVec2(400.0f, 300.0f), [&] {
      char buffer[64] = {};
      text.copy(buffer, sizeof buffer - 1);
      if (ImGui::InputText("name", buffer, sizeof buffer)) text = buffer;
      field = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
  };
  frame();
  EXPECT_TRUE(interface_at_rest(gui));
  gui.pointer_moved(field.GetCenter());
  gui.pointer_button(0, true);
  frame();
  EXPECT_FALSE(interface_at_rest(gui)) << "the button is held";
  gui.pointer_button(0, false);
  frame();
  frame();
  EXPECT_FALSE(interface_at_rest(gui)) << "the field keeps the keyboard";
  // A click elsewhere ends the edit.
  gui.pointer_moved(ImVec2(380.0f, 280.0f));
  gui.pointer_button(0, true);
  frame();
  gui.pointer_button(0, false);
  frame();
  frame();
  EXPECT_TRUE(interface_at_rest(gui));
}

}  // namespace
}  // namespace zem_editor
