// The shell's popups among the program's popup rows, open while their
// records say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "popup_rows.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_settings/project_settings.hpp"
#include "zem_editor_shell/shell_state.hpp"

namespace zem_editor {
namespace {

// The window and the Project Settings window are popups of their own,
// open while their states say so.
TEST(ShortcutsWindow, PopupsFollowTheirStates) {
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  std::optional<ProjectSettingsEdit>& settings = ui.feature_states.get<SettingsState>().project_settings_edit;
  auto has = [&](std::string_view kind) {
    const auto kinds = testing::open_popup_marks(ui, shell);
    return std::ranges::find(kinds, kind) != kinds.end();
  };
  EXPECT_FALSE(has("shortcuts") || has("project_settings"));
  shell.show_shortcuts = true;
  settings = ProjectSettingsEdit{};
  EXPECT_TRUE(has("shortcuts") && has("project_settings"));
  EditorState state = new_editor_state();
  testing::close_popup_row("shortcuts", state, ui, shell);
  testing::close_popup_row("project_settings", state, ui, shell);
  EXPECT_FALSE(shell.show_shortcuts || settings);
}

}  // namespace
}  // namespace zem_editor
