/*
 * Drives the start page and the New Project wizard through headless GUI frames and checks what
 * they leave behind: the marks of drawn widgets, the wizard's record in the shell state and the
 * requests in the action list. The fixture feeds in scripted pointer, key and text input, draws a
 * frame after each change, and finds widgets by the rectangles they marked in the last frame.
 * Queued requests are inspected and not carried out, so the list grows through a test. The last
 * test compares path_display_string with a Python script run over the same paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/features.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/start_page.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

const ImVec2 kStartScreen{1280.0f, 800.0f};

// The main window while no project is open, as far as this page goes: a
// button behind the page, the page, and the dialogs the main window draws
// while no popup window exists.
struct Window {
  // Declared before home_env, which reads its path: members are initialised in the order of their
  // declaration.
  zem::testing::TempDir home{"zem-start-home"};
  // The wizard's default parent folder lies under HOME, so pointing HOME at the temporary folder
  // makes that default predictable and keeps it out of the real home folder.
  zem::testing::ScopedEnv home_env{"HOME", home.path().string()};
  zem_gui::Context gui;
  EditorUi ui = editor_ui_new();
  ShellState shell;
  // Handed to the page in each frame; while it is empty the card has no "start_open_error" mark.
  std::optional<std::string> open_error;
  int behind_clicks = 0;

  // Fonts go in before anything is drawn. The first frame is drawn here because click_at draws
  // none before it moves the pointer, so a test may call it at once.
  Window() {
    install_fonts(gui);
    frame();
  }
  // The context is built anew for each frame and only borrows ui and shell, so whatever must last
  // from frame to frame lives in this struct. The order of the calls is the order of drawing:
  // button, page, wizard.
  void frame() {
    zem_gui::run_frame(gui, kStartScreen, [&] {
      if (ImGui::Button("Behind", ImVec2(200.0f, 40.0f))) ++behind_clicks;
      EditorContext ctx(editor_registry());
      lend_ui(ctx, ui);
      ctx.lend_state(shell);
      ctx.figures().gpu_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
      ctx.set_gui(&gui);
      start_page(ctx, open_error);
      // Called whether or not the wizard is open; shell.new_project_state holds that, and is empty
      // until "start_new_project" is clicked.
      if (!shell.popup_windows_open) show_new_project_wizard(ctx);
    });
  }
  // Returns nullopt when the last frame did not mark the name, which the tests read as "not
  // drawn". The rectangle is a copy, so it outlives the next frame.
  std::optional<ImRect> rect(std::string_view name) const {
    auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  // Move, press and release each get a frame of their own, since an ImGui button needs to see the
  // pointer over it, then held, then let go before it reports a click.
  void click_at(ImVec2 at) {
    gui.pointer_moved(at);
    frame();
    gui.pointer_button(0, true);
    frame();
    gui.pointer_button(0, false);
    frame();
  }
  // A missing mark fails the test but returns only from this helper, before any pointer input is
  // sent.
  void click(std::string_view name) {
    // Dialogs take their size from the frame before: let the layout settle.
    frame();
    frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    click_at(r->GetCenter());
  }
  void press(zem_gui::Key key) {
    gui.key(key, true);
    frame();
    gui.key(key, false);
    frame();
  }
  // Replaces a text field's whole text by typing.
  void type_into(std::string_view name, const std::string& text) {
    click(name);
    // Ctrl+A selects the old text so that the typed text replaces it. Ctrl must be up again before
    // text_input, because ImGui text fields ignore characters while it is held.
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
  // Nothing was typed yet: these are the defaults, with the parent folder derived from the HOME
  // set by the fixture.
  EXPECT_EQ(w.shell.new_project_state->parent_folder, (w.home.path() / "Zem Projects").string());
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Zem Game");

  w.type_into("new_project_parent", target.path().string());
  ASSERT_TRUE(w.shell.new_project_state);
  EXPECT_EQ(w.shell.new_project_state->parent_folder, target.path().string());
  // The slash would split the folder name in two, so folder_name gets a dash in its place, while
  // the request's title below keeps "Box/Runner" as typed.
  w.type_into("new_project_name", "Box/Runner");
  EXPECT_EQ(w.shell.new_project_state->folder_name, "Box-Runner") << "the folder follows the name";
  w.click("new_project_physics");
  EXPECT_FALSE(w.shell.new_project_state->physics);
  w.click("new_project_template_4");
  EXPECT_EQ(w.shell.new_project_state->project_template, ProjectTemplate::Starter2d);
  EXPECT_TRUE(w.ui.actions.empty());

  w.click("create_project");
  ASSERT_EQ(w.ui.actions.size(), 1u);
  // get_if gives null when the action is of another kind, so the assertion below checks the kind
  // before the fields are read.
  const auto* create = std::get_if<CreateProject>(&w.ui.actions[0]);
  ASSERT_TRUE(create);
  EXPECT_EQ(create->folder, target.path() / "Box-Runner");
  EXPECT_EQ(create->request.title, "Box/Runner");
  // The size fields were left alone, so 1280 x 720 is the wizard's default; physics and the
  // template carry the two clicks above.
  EXPECT_EQ(create->request.display_width, 1280u);
  EXPECT_EQ(create->request.display_height, 720u);
  EXPECT_FALSE(create->request.physics_enabled);
  EXPECT_EQ(create->request.kind, ProjectTemplate::Starter2d);
  EXPECT_TRUE(w.shell.new_project_state) << "the wizard stays open until the project exists";
  EXPECT_TRUE(fs::is_empty(target.path())) << "the wizard writes nothing";
}

// One window goes through all the steps, so each step starts from what the one before left in the
// wizard.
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
  // Template 3 had already given two names; changing to template 4 gives the first name of that
  // template, not a third one.
  w.click("new_project_template_4");
  w.click("new_project_suggest_name");
  EXPECT_EQ(w.shell.new_project_state->name, "Pixel Dash");

  // A folder typed by hand stays until "Suggest folder".
  w.type_into("new_project_folder", "Mine");
  // Typing in the folder field switches the following off, so the new name "Another" leaves "Mine"
  // alone until the button copies the name again.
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
    // Ctrl+click opens the number field for typing, and Ctrl stays down for the A that selects the
    // old digits.
    w.gui.modifiers(true, false, false, false);
    w.click_at(r->GetCenter());
    w.gui.key(zem_gui::Key::A, true);
    w.frame();
    w.gui.key(zem_gui::Key::A, false);
    w.gui.modifiers(false, false, false, false);
    w.gui.text_input(typed);
    w.frame();
    // Enter commits the number, and the limits show in the stored value: 100 becomes 320, 99999
    // becomes 4320, and 2560 is within range and stays.
    w.press(zem_gui::Key::Enter);
    EXPECT_EQ(std::string(field) == "new_project_width" ? w.shell.new_project_state->window_width
                                                        : w.shell.new_project_state->window_height,
              want)
        << field << " " << typed;
  }

  // An invalid folder disables Create; the refusal is no action.
  w.type_into("new_project_folder", "con");
  // "con" is a reserved device name on Windows. The click lands on the button all the same, and
  // the list must stay empty, which also makes the browse request below the first action.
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
  // The default name is back and the stored error is gone, so reopening builds a new record and
  // does not revive the cancelled one.
  EXPECT_EQ(w.shell.new_project_state->name, "Zem Game");
  EXPECT_FALSE(w.shell.new_project_state->error);
  w.press(zem_gui::Key::Escape);
  EXPECT_FALSE(w.shell.new_project_state) << "Escape closes the wizard";
  EXPECT_TRUE(w.rect("start_new_project")) << "but not the page";
}

TEST(StartPage, TheBackdropTakesThePointerAndThePageStays) {
  Window w;
  w.click_at(ImVec2(100.0f, 20.0f));  // on the button behind the backdrop
  EXPECT_EQ(w.behind_clicks, 0);
  w.press(zem_gui::Key::Escape);
  EXPECT_TRUE(w.rect("start_new_project"));
  EXPECT_FALSE(w.shell.new_project_state);
  EXPECT_TRUE(w.ui.actions.empty());

  // The card is centred on the screen.
  {
    // ImGui functions work on the current context, and outside run_frame this scope supplies it.
    zem_gui::ContextScope scope(w.gui);
    const ImGuiWindow* card = ImGui::FindWindowByName("welcome");
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->Pos.x + card->Size.x * 0.5f, kStartScreen.x * 0.5f, 1.0f);
    EXPECT_NEAR(card->Pos.y + card->Size.y * 0.5f, kStartScreen.y * 0.5f, 1.0f);
    // 440 for the column and 26 on either side make 492.
    EXPECT_NEAR(card->Size.x, 440.0f + 2.0f * 26.0f, 1.0f) << "the column and the card's margins";
  }

  w.click("start_open_project");
  ASSERT_EQ(w.ui.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OpenProjectDialog>(w.ui.actions[0]));
}

// The page covers the Console: why the project asked for did not open is
// said on the card itself, under the tagline and above the buttons.
TEST(StartPage, AProjectThatDidNotOpenIsExplainedOnTheCard) {
  Window w;
  w.frame();
  EXPECT_FALSE(w.rect("start_open_error"));
  w.open_error = "/tmp/notes did not open: /tmp/notes has no zem.project";
  w.frame();
  w.frame();
  const auto error = w.rect("start_open_error");
  const auto button = w.rect("start_new_project");
  ASSERT_TRUE(error && button);
  // Y grows downwards, so the error's bottom edge above the button's top edge means that the two
  // do not overlap.
  EXPECT_LT(error->Max.y, button->Min.y);
  EXPECT_GT(error->GetHeight(), 0.0f);
  zem_gui::ContextScope scope(w.gui);
  const ImGuiWindow* card = ImGui::FindWindowByName("welcome");
  ASSERT_TRUE(card);
  EXPECT_GE(error->Min.x, card->Pos.x);
  EXPECT_LE(error->Max.x, card->Pos.x + card->Size.x) << "wrapped inside the card";
}

TEST(StartPage, RecentProjectsShowSixByName) {
  Window w;
  // Appending "" leaves a trailing slash on the path, so its last component is empty and the page
  // has to look further back for a name.
  for (int i = 0; i < 10; ++i) w.shell.recent_projects.push_back(w.home.path() / ("Game " + std::to_string(i)) / "");
  // The byte FF is never valid in UTF-8, so the label cannot spell this path; the click must give
  // back the stored bytes.
  w.shell.recent_projects[2] = fs::path("/tmp/odd\xFF/Caf\xFF");
  w.frame();
  w.frame();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.rect("start_recent_" + std::to_string(i)).has_value(), i < 6) << i;
  w.click("start_recent_2");
  ASSERT_EQ(w.ui.actions.size(), 1u);
  const auto* open = std::get_if<SwitchProject>(&w.ui.actions[0]);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->folder.native(), "/tmp/odd\xFF/Caf\xFF") << "the exact stored path";
  w.click("start_recent_0");
  ASSERT_EQ(w.ui.actions.size(), 2u);
  // Path comparison tells "Game 0/" from "Game 0", so this also checks that the trailing slash
  // survives.
  EXPECT_EQ(std::get<SwitchProject>(w.ui.actions[1]).folder, w.home.path() / "Game 0" / "");
}

// path_display_string against Python's PurePosixPath(...).name, read back
// with invalid bytes replaced; a name that is empty or ".." stands for the
// whole path.
TEST(StartPage, PathDisplayStringMatchesPython) {
  // Covers repeated and trailing slashes, "." and ".." components, hidden names, and invalid or
  // cut UTF-8. For example "game/." shows as "game", while "/home/ada/.." has the name ".." and so
  // shows whole.
  const std::vector<std::string> paths = {
      "/home/ada/Games/Violet Run",
      "/home/ada/Games/Violet Run/",
      "/home/ada/Games//Violet Run//",
      "relative/game",
      "game",
      "/",
      "//",
      "",
      ".",
      "./",
      "./game",
      "game/.",
      "game/./",
      "/home/ada/..",
      "..",
      "../..",
      "/home/.../x/...",
      "/home/ada/.hidden",
      "/home/ada/Caf\xC3\xA9 \xE2\x98\x85",
      "/home/ada/bad\xFF",
      "/home/\xFF/ok",
      "/home/ada/\xE2\x82 cut",
      "/home/\xFF/..",
  };
  zem::testing::TempDir dir("zem-path-display");
  {
    std::ofstream in(dir.path() / "paths", std::ios::binary);
    // NUL is the one byte a POSIX path cannot hold, so it ends each record, even the empty path.
    // The block closes the file before the script reads it.
    for (const std::string& p : paths) in << p << '\0';
  }
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before it runs. Its [:-1] drops the empty piece after the last NUL.
  std::ofstream(dir.path() / "names.py") << R"(import os, sys
from pathlib import PurePosixPath
data = open(sys.argv[1], 'rb').read().split(b'\0')[:-1]
out = open(sys.argv[2], 'wb')
for raw in data:
    text = os.fsdecode(raw)
    name = PurePosixPath(text).name
    shown = text if name in ('', '..') else name
    out.write(shown.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace').encode('utf-8') + b'\0')
)";
  const std::string cmd = std::string(ZEM_DEBIAN_PYTHON3) + " '" + (dir.path() / "names.py").string() + "' '" +
                          (dir.path() / "paths").string() + "' '" + (dir.path() / "names").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream names_file(dir.path() / "names", std::ios::binary);
  const std::string names((std::istreambuf_iterator<char>(names_file)), std::istreambuf_iterator<char>());
  std::vector<std::string> expected;
  // Splits at each NUL and keeps empty records, so expected[i] still belongs to paths[i]; the size
  // check below guards that pairing.
  for (std::size_t begin = 0, end; (end = names.find('\0', begin)) != std::string::npos; begin = end + 1)
    expected.push_back(names.substr(begin, end - begin));
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(path_display_string(paths[i]), expected[i]) << paths[i];
  // The replacement character stands for the invalid byte.
  EXPECT_EQ(path_display_string("/home/ada/bad\xFF"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zem_editor
