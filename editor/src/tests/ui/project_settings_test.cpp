/*
 * Drives the Project Settings window inside the headless main window and checks where its edits
 * end up: in the window's working copies, in the editor's state or in the files on disk. The
 * fixture opens a project, points XDG_CONFIG_HOME at a temporary folder and draws frames on
 * request. Tests open the window, which fills ui.project_settings_edit with copies, then change
 * those copies directly or through clicks found by widget mark. Save and Cancel empty that
 * optional, so a filled one stands for an open window. Saved files are read back with Python's
 * tomllib, a TOML reader independent of the editor's own code.
 */
#include "zem_editor/ui/project_settings.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "scripted_input.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_core/console.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zem_gui::KeyEvent;
using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

// What Python's tomllib reads from a file: the expression printed.
std::string tomllib_reads(const fs::path& file, const std::string& expression) {
  // The program stands in double quotes on the shell's command line and the path in single quotes,
  // so an expression may use single quotes, as in d['physics'], but not double ones. 2>&1 puts
  // Python's traceback into the text that is read back.
  const std::string cmd = std::string(ZEM_DEBIAN_PYTHON3) +
                          " -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); print(" + expression +
                          ")\" '" + file.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose waits for Python and returns its exit status. The prefix makes the caller's comparison
  // fail with the traceback in the message, rather than with a bare mismatch.
  if (::pclose(p) != 0) return "python failed: " + out;
  // print ends its output with one newline; taking it off lets callers compare with plain text
  // such as "30 Fixture".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The main window over an opened project, with a settings folder of its
// own, and the Project Settings window drawn inside it.
class ProjectSettings : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    install_fonts(gui);
    frame();
  }

  // The same now is passed every frame, since no test here moves it.
  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 900.0f), [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, {}});
    });
  }
  // Draws a frame first, so that the mark's place belongs to the state as the test has just left
  // it. A missing mark fails the test but returns from this helper alone; the test body goes on
  // with its next line.
  void click(std::string_view mark) {
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id(mark));
    ASSERT_NE(it, gui.marks().end()) << mark;
    input.click(it->second.GetCenter());
  }
  // Sends one event and draws one frame, so a press and its release are two calls with a frame
  // after each.
  void key(KeyEvent e) {
    gui.key_event(e);
    frame();
  }
  void open_window() {
    open_project_settings(ui.project_settings_edit, state_);
    ASSERT_TRUE(ui.project_settings_edit);
    frame();
  }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  std::string project_file() const { return read("zem.project"); }
  // Reads the step from the running collider world, not from the config. Without a physics world,
  // or with one of another kind, it returns 0, which no rate gives as its step, so the comparison
  // fails instead of crashing.
  float physics_step() {
    zem_ecs::ResourceScope<zem_gamesys::physics::PhysicsWorld> physics(state_.app->world);
    if (!physics) return 0.0f;
    const auto* collider = physics->as<zem_collider::ColliderWorld>();
    return collider ? collider->time_step : 0.0f;
  }

  // Members are built in the order written: the folder must exist before xdg takes its path. They
  // are destroyed in reverse, so the variable's guard goes before the folder it names.
  zem::testing::TempDir settings_home{"zem-settings-home"};
  zem::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", settings_home.path().string()};
  fs::path controls_file() const { return settings_home.path() / "zem" / "controls.toml"; }
  zem_gui::Context gui;
  EditorUi ui = editor_ui_new();
  ShellState shell;
  ViewRecord view_record;
  MonotonicTime now = std::chrono::steady_clock::now();
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

// Without a project the optional stays empty and the reason goes to the status line. With one, the
// copies must equal the state's config and controls at the moment of opening.
TEST_F(ProjectSettings, OpensOnlyWithAProjectAndOnCopies) {
  EditorState empty = new_editor_state();
  std::optional<ProjectSettingsEdit> edit;
  open_project_settings(edit, empty);
  EXPECT_FALSE(edit);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.status->text, "Open or create a project first (Project menu)");

  // The request --settings leaves is taken by the next frame.
  state_.project_settings_requested = true;
  frame();
  EXPECT_FALSE(state_.project_settings_requested);
  ASSERT_TRUE(ui.project_settings_edit);
  EXPECT_EQ(ui.project_settings_edit->config, state_.project->config);
  EXPECT_EQ(ui.project_settings_edit->controls, state_.controls);
  EXPECT_EQ(ui.project_settings_edit->tab, 0);
  EXPECT_FALSE(ui.project_settings_edit->controls_state.capture_action);
  // Drawn from the next frame on, which takes the popups open as it begins.
  frame();
  EXPECT_TRUE(marked("settings_save"));
}

TEST_F(ProjectSettings, GravityPresetsSetAllThreeAtOnce) {
  open_window();
  // Three values that no preset uses: a preset that wrote only the vertical part would leave the 3
  // and the 5 behind.
  ui.project_settings_edit->config.physics.gravity = {3.0f, 4.0f, 5.0f};
  click("settings_gravity_moon");
  EXPECT_EQ(ui.project_settings_edit->config.physics.gravity, (std::array<float, 3>{0.0f, -1.62f, 0.0f}));
  click("settings_gravity_earth");
  EXPECT_EQ(ui.project_settings_edit->config.physics.gravity, (std::array<float, 3>{0.0f, -9.81f, 0.0f}));
  click("settings_gravity_zero");
  EXPECT_EQ(ui.project_settings_edit->config.physics.gravity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // Nothing reaches the file before Save.
  const auto on_disk = zem_resource::load_project_config(project_ / "zem.project");
  ASSERT_TRUE(on_disk);
  // The last preset left the copy at zero gravity, so -9.81 in the file can't have come from it.
  EXPECT_EQ(on_disk->physics.gravity, (std::array<float, 3>{0.0f, -9.81f, 0.0f}));
}

TEST_F(ProjectSettings, HoverTextsWrapAtOneWidth) {
  open_window();
  // The hover area shown over a marked row.
  const auto hover_over = [&](std::string_view mark) -> const ImGuiWindow* {
    frame();
    const auto row = gui.marks().find(zem_gui::mark_id(mark));
    if (row == gui.marks().end()) return nullptr;
    gui.pointer_moved(row->second.GetCenter());
    frame();
    frame();
    // ImGui keeps window objects in this list after they stop being drawn, so the tooltip flag
    // alone could find one left from an earlier hover; Active limits the search to those in use.
    for (const ImGuiWindow* w : gui.raw()->Windows)
      if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) return w;
    return nullptr;
  };
  const ImGuiWindow* hover = hover_over("settings_simulate");
  ASSERT_NE(hover, nullptr);
  // "Off: colliders still report touches and triggers, nothing falls" is
  // wider than the hover area, so it takes several lines of it.
  const float width = hover->Size.x;
  EXPECT_LT(width, 400.0f);
  // One line of body text is about one font size high and two lines are about two, so 1.5 tells
  // wrapped text from a single line.
  EXPECT_GT(hover->ContentSize.y, 1.5f * gui.font(gui.styles.body)->FontSize);
  // A shorter one keeps the same width.
  ui.project_settings_edit->config.orvo.enabled = true;
  // The second tooltip may reuse the first one's window object, which is why the first width was
  // copied out before this call.
  hover = hover_over("settings_friendly_orvo");
  ASSERT_NE(hover, nullptr);
  EXPECT_EQ(hover->Size.x, width);
}

// A number typed into a size field (a double click turns it into a text
// field) is brought into the field's range.
TEST_F(ProjectSettings, TypedSizesAreBroughtIntoTheirRanges) {
  open_window();
  struct Case {
    const char* field;
    const char* typed;
    std::uint32_t want;
  };
  // Below, above and inside the range: widths are held to 320..7680 and heights to 240..4320. The
  // cases share one open window, so each starts from the value the one before it left.
  const Case cases[] = {{"settings_width", "100", 320},
                        {"settings_width", "9000", 7680},
                        {"settings_width", "1024", 1024},
                        {"settings_height", "100", 240},
                        {"settings_height", "9000", 4320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    // Half a second away from the last clicks, so that these two make a
    // double click of their own.
    gui.pointer_moved(ImVec2(5.0f, 5.0f));
    for (int k = 0; k < 30; ++k) frame();
    const auto it = gui.marks().find(zem_gui::mark_id(c.field));
    ASSERT_NE(it, gui.marks().end());
    gui.pointer_moved(it->second.GetCenter());
    frame();
    for (int k = 0; k < 2; ++k) {
      gui.pointer_button(0, true);
      frame();
      gui.pointer_button(0, false);
      frame();
    }
    // The digits must replace the old number, not join it. In the 1024 case the field holds 7680
    // beforehand, and leftover digits would give another result than 1024.
    gui.text_input(c.typed);
    frame();
    // The release follows the press so that the next case's Enter is a new press.
    key(KeyEvent{NamedKey::Enter, true, false, {}});
    key(KeyEvent{NamedKey::Enter, false, false, {}});
    const auto& display = ui.project_settings_edit->config.display;
    // Both sides are compared as text; with two const char pointers, == would compare addresses.
    EXPECT_EQ(std::string_view(c.field) == "settings_width" ? display.width : display.height, c.want);
  }
}

TEST_F(ProjectSettings, SaveWritesBothFilesAndStepsThePhysicsAtOnce) {
  start_play(state_);  // physics applies even while playing
  open_window();
  // A reference into the optional that Save empties: it must not be used after the click below.
  ProjectSettingsEdit& edit = *ui.project_settings_edit;
  edit.config.physics.rate = 30;
  ASSERT_TRUE(assign_binding(edit.controls, Shortcut::Wireframe, BindingSlot::Primary, Binding{"F6"}));
  click("settings_save");

  EXPECT_FALSE(ui.project_settings_edit);
  EXPECT_EQ(status(), "Project settings saved");
  EXPECT_FLOAT_EQ(physics_step(), 1.0f / 30.0f);
  EXPECT_EQ(state_.project->config.physics.rate, 30u);
  EXPECT_EQ(action_bindings(state_.controls, Shortcut::Wireframe).primary, Binding{"F6"});
  // The title was not edited, so finding it here shows that saving one changed value writes the
  // others along with it.
  EXPECT_EQ(tomllib_reads(project_ / "zem.project", "d['physics']['rate'], d['project']['title']"), "30 Fixture");
  EXPECT_EQ(tomllib_reads(controls_file(), "d['bindings']['wireframe']['primary']"),
            "{'key': 'F6', 'shift': False, 'alt': False, 'command': False, 'ctrl': False}");
  stop_play(state_);
}

TEST_F(ProjectSettings, ControlsAloneSayTheyWereSavedAndNothingChangedSaysNothing) {
  open_window();
  // Saving unchanged copies closes the window without a status and without creating controls.toml.
  click("settings_save");
  EXPECT_FALSE(ui.project_settings_edit);
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(fs::exists(controls_file()));

  open_window();
  ASSERT_TRUE(assign_binding(ui.project_settings_edit->controls, Shortcut::Grid, BindingSlot::Alternate, Binding{"G"}));
  const std::string before = project_file();
  click("settings_save");
  EXPECT_FALSE(ui.project_settings_edit);
  EXPECT_EQ(status(), "Editor controls saved");
  EXPECT_TRUE(fs::exists(controls_file()));
  EXPECT_EQ(project_file(), before);
}

TEST_F(ProjectSettings, UntickingOrvoHidesTheAssistant) {
  state_.assistant_visible = true;
  open_window();
  click("settings_orvo");
  EXPECT_FALSE(ui.project_settings_edit->config.orvo.enabled);
  // The row for the friendly setting goes away once Orvo is off, and marks tell what was drawn
  // last, so a frame is drawn before looking for it.
  frame();
  EXPECT_FALSE(marked("settings_friendly_orvo"));
  click("settings_save");
  EXPECT_FALSE(state_.assistant_visible);
  EXPECT_FALSE(state_.project->config.orvo.enabled);
  // Hiding the row doesn't clear its value: friendly is saved as it was.
  EXPECT_TRUE(state_.project->config.orvo.friendly);
}

TEST_F(ProjectSettings, CancelDiscardsTheEdits) {
  open_window();
  const std::string before = project_file();
  ui.project_settings_edit->config.project.title = "Renamed";
  ui.project_settings_edit->config.physics.rate = 200;
  click("settings_cancel");
  EXPECT_FALSE(ui.project_settings_edit);
  EXPECT_EQ(project_file(), before);
  EXPECT_EQ(state_.project->config.project.title, "Fixture");
  EXPECT_FALSE(fs::exists(controls_file()));
}

// zem.project cannot be replaced: a folder with a file in it stands there.
TEST_F(ProjectSettings, AFailedWriteShowsTheErrorAndKeepsTheWindowAndItsEdits) {
  open_window();
  // The file has to go first, because a folder can't be created where a regular file has the same
  // name.
  fs::remove(project_ / "zem.project");
  fs::create_directories(project_ / "zem.project");
  std::ofstream(project_ / "zem.project" / "keep") << "x";
  ui.project_settings_edit->config.project.title = "Renamed";
  click("settings_save");

  ASSERT_TRUE(ui.project_settings_edit);
  EXPECT_EQ(ui.project_settings_edit->config.project.title, "Renamed");
  // The state keeps the old title while the copy keeps the new one: a failed write must not leave
  // the editor using settings that the file doesn't hold.
  EXPECT_EQ(state_.project->config.project.title, "Fixture");
  EXPECT_NE(status().find("zem.project"), std::string::npos) << status();
  // The failure is reported twice, in the status line and as the console's last line.
  const auto& lines = state_.app->world.resource<zem_core::Console>()->lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().source, "editor");
  EXPECT_EQ(lines.back().level, 2);
  EXPECT_TRUE(fs::exists(project_ / "zem.project" / "keep"));
  EXPECT_TRUE(marked("settings_save"));
}

// While a binding is captured the keys go to the capture: a modifier on
// its own waits for the key it goes with, and a shortcut's key is taken
// from the shortcut.
TEST_F(ProjectSettings, CaptureTakesTheKeyFromTheShortcuts) {
  open_window();
  click("settings_tab_controls");
  ASSERT_EQ(ui.project_settings_edit->tab, 1);
  click("controls_redo_alternate");
  ASSERT_EQ(ui.project_settings_edit->controls_state.capture_action, Shortcut::Redo);

  const KeyModifiers ctrl{.alt = false, .ctrl = true, .shift = false, .mac_cmd = false, .command = true};
  const KeyModifiers ctrl_shift{.alt = false, .ctrl = true, .shift = true, .mac_cmd = false, .command = true};
  key(KeyEvent{NamedKey::ControlLeft, true, false, ctrl});
  key(KeyEvent{NamedKey::ShiftLeft, true, false, ctrl_shift});
  EXPECT_EQ(ui.project_settings_edit->controls_state.capture_action, Shortcut::Redo);
  key(KeyEvent{NamedKey::Z, true, false, ctrl_shift});
  EXPECT_FALSE(ui.project_settings_edit->controls_state.capture_action);
  // The event has three modifier flags set, ctrl, shift and command, but the binding has two of
  // its four: the one held Ctrl key isn't stored as two modifiers.
  const Binding want{"Z", true, false, true, false};
  EXPECT_EQ(action_bindings(ui.project_settings_edit->controls, Shortcut::Redo).alternate, want);
  EXPECT_FALSE(shell.show_shortcuts);

  // F5 plays, but while Help's key is captured it goes to the capture,
  // which refuses it; its repeats, after the capture, play nothing either.
  click("controls_help_alternate");
  ASSERT_EQ(ui.project_settings_edit->controls_state.capture_action, Shortcut::Help);
  // A press, two repeats and a release, as a held key sends them. The press ends the capture, so
  // the repeats arrive with no capture to take them.
  key(KeyEvent{NamedKey::F5, true, false, {}});
  key(KeyEvent{NamedKey::F5, true, true, {}});
  key(KeyEvent{NamedKey::F5, true, true, {}});
  key(KeyEvent{NamedKey::F5, false, false, {}});
  EXPECT_FALSE(state_.playing);
  EXPECT_FALSE(ui.project_settings_edit->controls_state.capture_action);
  EXPECT_EQ(ui.project_settings_edit->controls_state.message,
            "F5 is already assigned to Play / stop. Clear that binding first.");
  EXPECT_EQ(action_bindings(ui.project_settings_edit->controls, Shortcut::Help).alternate, std::nullopt);
}

}  // namespace
}  // namespace zem_editor
