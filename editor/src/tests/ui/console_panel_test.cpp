/*
 * Draws the console panel headlessly over a fresh editor state with no project opened, and checks
 * what its buttons change. Tests push lines straight into the world's console, draw a frame so the
 * panel reads them and leaves its marks, then click by mark. The results are spread over the
 * console itself, the panel's own record, the assistant's state and the view record.
 */
#include "zem_editor_assets/console_panel.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "scripted_input.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

class ConsolePanel : public ::testing::Test {
protected:
  ConsolePanel() { install_fonts(gui); }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(600.0f, 300.0f), [&] { console_panel(context()); });
  }
  // A live reference, so pushes and checks work on the same console the panel reads.
  zem_core::Console& console() { return *state.app->world.resource_mut<zem_core::Console>(); }
  ImVec2 centre_of(std::string_view name) {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << "no mark " << name;
    return it == gui.marks().end() ? ImVec2() : it->second.GetCenter();
  }

  // A context of the program's features over the fixture's records, made
  // again on each call.
  EditorContext& context() {
    // Replaces the context of the previous frame, so references to it must not be kept.
    ctx_.emplace(editor_registry(), state);
    lend_ui(*ctx_, ui);
    ctx_->lend_state(view_record);
    ctx_->set_gui(&gui);
    return *ctx_;
  }
  AssetsState& assets() { return ui.feature_states.get<AssetsState>(); }

  zem_gui::Context gui;
  EditorState state = new_editor_state();
  EditorUi ui = editor_ui_new(editor_registry());
  ViewRecord view_record;
  std::optional<EditorContext> ctx_;
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(ConsolePanel, ClearEmptiesTheLinesRaisesTheCounterAndKeepsTheErrors) {
  // Level 2 counts as an error and level 0 does not, so the two pushes leave errors at 1 and
  // pushed at 2.
  zem_core::console_push(console(), 2, "debug", "system failed");
  zem_core::console_push(console(), 0, "editor", "hello");
  frame();
  EXPECT_EQ(assets().console_seen, 2u) << "the panel remembers the counter it read";
  input.click(centre_of("console_clear"));
  EXPECT_TRUE(console().lines.empty());
  // Clearing counts as a change too: two pushes and one clear make 3, so a reader comparing
  // counters notices the emptied list.
  EXPECT_EQ(console().pushed, 3u);
  EXPECT_EQ(console().errors, 1u);
  EXPECT_EQ(assets().console_seen, 3u);
  EXPECT_FALSE(state.assistant_visible) << "clearing leaves the assistant closed";
}

TEST_F(ConsolePanel, AskingAboutAnErrorOpensTheAssistantInSniffMode) {
  zem_core::console_push(console(), 1, "Player", "slow");
  zem_core::console_push(console(), 2, "Player", "line 3: unknown name");
  // Hides the view and then plants a size for it, so the last check can tell that drawing with the
  // assistant open resets it.
  panel_shown(view_record, *editor_registry().find_panel("view_4")) = false;
  view_record.view_pixel_size = {640, 480};
  frame();
  frame();
  // The error line's button (the warning has none, as the table above shows).
  input.click(centre_of("console_ask"));
  const AssistantState& assistant = ui.feature_states.get<AssistantState>();
  EXPECT_EQ(assistant.panel.mode, "sniff");
  // The request puts the line's source in brackets before its text, so the assistant is told where
  // the error came from.
  EXPECT_EQ(assistant.panel.input, "Help me fix this error from the console:\n[Player] line 3: unknown name");
  EXPECT_TRUE(assistant.focus_input);
  EXPECT_TRUE(state.assistant_visible);
  EXPECT_EQ(view_record.view_pixel_size, (std::array<std::uint32_t, 2>{0, 0})) << "the hidden view's fields are reset";
}

}  // namespace
}  // namespace zem_editor
