// The Project Settings window inside the main window, whose key commands
// wait while a binding is captured.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "scripted_input.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_settings/project_settings.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

using zem_gui::KeyEvent;
using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

// The main window over an opened project, with a settings folder of its
// own, and the Project Settings window drawn inside it.
class ProjectSettingsKeys : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    install_fonts(gui);
    frame();
  }

  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 900.0f), [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, {}});
    });
  }
  void click(std::string_view mark) {
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id(mark));
    ASSERT_NE(it, gui.marks().end()) << mark;
    input.click(it->second.GetCenter());
  }
  void key(KeyEvent e) {
    gui.key_event(e);
    frame();
  }
  void open_window() {
    open_project_settings(edit(), state_);
    ASSERT_TRUE(edit());
    frame();
  }
  // The window's working copies; none while it is closed.
  std::optional<ProjectSettingsEdit>& edit() { return ui.feature_states.get<SettingsState>().project_settings_edit; }

  zem::testing::TempDir settings_home{"zem-settings-home"};
  zem::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", settings_home.path().string()};
  zem_gui::Context gui;
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
  MonotonicTime now = std::chrono::steady_clock::now();
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

// While a binding is captured the keys go to the capture: a modifier on
// its own waits for the key it goes with, and a shortcut's key is taken
// from the shortcut.
TEST_F(ProjectSettingsKeys, CaptureTakesTheKeyFromTheShortcuts) {
  open_window();
  click("settings_tab_controls");
  ASSERT_EQ(edit()->tab, 1);
  click("controls_redo_alternate");
  ASSERT_EQ(edit()->controls_state.capture_action, Shortcut::Redo);

  const KeyModifiers ctrl{.alt = false, .ctrl = true, .shift = false, .mac_cmd = false, .command = true};
  const KeyModifiers ctrl_shift{.alt = false, .ctrl = true, .shift = true, .mac_cmd = false, .command = true};
  key(KeyEvent{NamedKey::ControlLeft, true, false, ctrl});
  key(KeyEvent{NamedKey::ShiftLeft, true, false, ctrl_shift});
  EXPECT_EQ(edit()->controls_state.capture_action, Shortcut::Redo);
  key(KeyEvent{NamedKey::Z, true, false, ctrl_shift});
  EXPECT_FALSE(edit()->controls_state.capture_action);
  const Binding want{"Z", true, false, true, false};
  EXPECT_EQ(action_bindings(edit()->controls, Shortcut::Redo).alternate, want);
  EXPECT_FALSE(shell.show_shortcuts);

  // F5 plays, but while Help's key is captured it goes to the capture,
  // which refuses it; its repeats, after the capture, play nothing either.
  click("controls_help_alternate");
  ASSERT_EQ(edit()->controls_state.capture_action, Shortcut::Help);
  key(KeyEvent{NamedKey::F5, true, false, {}});
  key(KeyEvent{NamedKey::F5, true, true, {}});
  key(KeyEvent{NamedKey::F5, true, true, {}});
  key(KeyEvent{NamedKey::F5, false, false, {}});
  EXPECT_FALSE(state_.playing);
  EXPECT_FALSE(edit()->controls_state.capture_action);
  EXPECT_EQ(edit()->controls_state.message, "F5 is already assigned to Play / stop. Clear that binding first.");
  EXPECT_EQ(action_bindings(edit()->controls, Shortcut::Help).alternate, std::nullopt);
}

}  // namespace
}  // namespace zem_editor
