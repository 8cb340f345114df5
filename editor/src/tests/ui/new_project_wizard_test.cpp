#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/testing/marked_window.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_shell/new_project.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_start/start_page.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

const ImVec2 kStartScreen{1280.0f, 800.0f};

// The main window while no project is open, as far as the New Project
// wizard goes: a button behind the page, the start page, and the wizard as
// the main window draws it while no popup window exists.
// A home folder of its own, set before the window's fonts are made.
struct TempHome {
  zem::testing::TempDir home{"zem-start-home"};
  zem::testing::ScopedEnv home_env{"HOME", home.path().string()};
};

// Dialogs take their size from the frame before: a click lets the layout
// settle for two frames.
struct Window : TempHome, testing::MarkedWindow {
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  std::optional<std::string> open_error;
  int behind_clicks = 0;

  Window() : MarkedWindow(kStartScreen, {}, 2) {
    draw = [this] { draw_wizard(); };
    frame();
  }
  void draw_wizard() {
    if (ImGui::Button("Behind", ImVec2(200.0f, 40.0f))) ++behind_clicks;
    EditorContext ctx(editor_registry());
    lend_ui(ctx, ui);
    ctx.lend_state(shell);
    ctx.figures().gpu_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    ctx.set_gui(&gui);
    start_page(ctx, open_error);
    if (!shell.popup_windows_open) show_new_project_wizard(ctx);
  }
  // Replaces a text field's whole text by typing.
  void type_into(std::string_view name, const std::string& text) {
    click(name);
    gui.modifiers(true, false, false, false);
    gui.key(zem_gui::Key::A, true);
    frame();
    gui.key(zem_gui::Key::A, false);
    gui.modifiers(false, false, false, false);
    frame();
    gui.text_input(text);
    frame();
    frame();
  }
};

TEST(StartPage, NewProjectThenCreatePushesTheRequest) {
  Window w;
  zem::testing::TempDir target("zem-start-target");
  w.click("start_new_project");
  ASSERT_TRUE(w.shell.new_project_state);
  EXPECT_EQ(w.shell.new_project_state->parent_folder, (w.home.path() / "Zem Projects").string());
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Zem Game");

  w.type_into("new_project_parent", target.path().string());
  ASSERT_TRUE(w.shell.new_project_state);
  EXPECT_EQ(w.shell.new_project_state->parent_folder, target.path().string());
  w.type_into("new_project_name", "Box/Runner");
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Box-Runner") << "the folder follows the name";
  w.click("new_project_physics");
  EXPECT_FALSE(w.shell.new_project_state->physics);
  w.click("new_project_template_4");
  EXPECT_EQ(w.shell.new_project_state->project_template, ProjectTemplate::Starter2d);
  EXPECT_TRUE(w.ui.actions.empty());

  w.click("create_project");
  ASSERT_EQ(w.ui.actions.size(), 1u);
  const auto* create = std::get_if<CreateProject>(&w.ui.actions[0]);
  ASSERT_TRUE(create);
  EXPECT_EQ(create->folder, target.path() / "Box-Runner");
  EXPECT_EQ(create->request.title, "Box/Runner");
  EXPECT_EQ(create->request.display_width, 1280u);
  EXPECT_EQ(create->request.display_height, 720u);
  EXPECT_FALSE(create->request.physics_enabled);
  EXPECT_EQ(create->request.kind, ProjectTemplate::Starter2d);
  EXPECT_TRUE(w.shell.new_project_state) << "the wizard stays open until the project exists";
  EXPECT_TRUE(fs::is_empty(target.path())) << "the wizard writes nothing";
}

TEST(StartPage, WizardButtonsAndFields) {
  Window w;
  zem::testing::TempDir target("zem-start-target");
  w.click("start_new_project");
  w.type_into("new_project_parent", target.path().string());

  // Suggestions restart with each template.
  w.click("new_project_template_3");
  w.click("new_project_suggest_name");
  EXPECT_EQ(w.shell.new_project_state->name, "Clockwork Lab");
  w.click("new_project_suggest_name");
  EXPECT_EQ(w.shell.new_project_state->name, "Signal Garden");
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Signal Garden");
  w.click("new_project_template_4");
  w.click("new_project_suggest_name");
  EXPECT_EQ(w.shell.new_project_state->name, "Pixel Dash");

  // A folder typed by hand stays until "Suggest folder".
  w.type_into("new_project_folder", "Mine");
  EXPECT_FALSE(w.shell.new_project_state->folder_follows_name);
  w.type_into("new_project_name", "Another");
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Mine");
  w.click("new_project_suggest_folder");
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Another");

  // The game window's size stays within 320 x 240 and 7680 x 4320, typed
  // in after a Ctrl+click.
  for (auto [field, typed, want] :
       {std::tuple{"new_project_width", "100", 320u}, std::tuple{"new_project_height", "99999", 4320u},
        std::tuple{"new_project_width", "2560", 2560u}}) {
    w.frame();
    w.frame();
    const auto r = w.rect(field);
    ASSERT_TRUE(r) << field;
    w.gui.modifiers(true, false, false, false);
    w.click_at(r->GetCenter());
    w.gui.key(zem_gui::Key::A, true);
    w.frame();
    w.gui.key(zem_gui::Key::A, false);
    w.gui.modifiers(false, false, false, false);
    w.gui.text_input(typed);
    w.frame();
    w.press(zem_gui::Key::Enter);
    EXPECT_EQ(std::string(field) == "new_project_width" ? w.shell.new_project_state->window_width
                                                        : w.shell.new_project_state->window_height,
              want)
        << field << " " << typed;
  }

  // An invalid folder disables Create; the refusal is no action.
  w.type_into("new_project_folder", "con");
  w.click("create_project");
  EXPECT_TRUE(w.ui.actions.empty());

  w.click("new_project_browse");
  ASSERT_EQ(w.ui.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ChooseWizardParentFolder>(w.ui.actions[0]));

  // A stored creation error shows under the validation line.
  w.shell.new_project_state->error = "creating the project: disk full";
  w.frame();

  // "New project…" again (the wizard's modal covers the page, so through
  // the page's own button) starts afresh; Cancel closes.
  w.click("new_project_cancel");
  EXPECT_FALSE(w.shell.new_project_state);
  w.click("start_new_project");
  ASSERT_TRUE(w.shell.new_project_state);
  EXPECT_EQ(w.shell.new_project_state->name, "Zem Game");
  EXPECT_FALSE(w.shell.new_project_state->error);
  w.press(zem_gui::Key::Escape);
  EXPECT_FALSE(w.shell.new_project_state) << "Escape closes the wizard";
  EXPECT_TRUE(w.rect("start_new_project")) << "but not the page";
}

}  // namespace
}  // namespace zem_editor
