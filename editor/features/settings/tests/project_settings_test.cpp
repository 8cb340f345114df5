/*
 * Runs the settings window over an opened fixture project, from the feature's registered popup and
 * hooks down to the files it writes. Tests change the window's working copies by clicks or
 * directly, then press Save or Cancel and compare the editor state, the running physics, the
 * status text and the files on disk. The window is open exactly while its record holds an edit, so
 * window() serves both as the way to the copies and as the check that it closed. Controls are
 * written below a temporary settings folder.
 */
#include "zem_editor_settings/project_settings.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_core/console.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_settings/feature.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_gui::KeyEvent;
using zem_gui::NamedKey;

// What Python's tomllib reads from a file: the expression printed.
std::string tomllib_reads(const fs::path& file, const std::string& expression) {
  // The expression sits inside a double-quoted shell argument, so it may use single quotes but not
  // double ones; the path is single-quoted and must hold no single quote. tomllib.load wants a
  // file opened in binary mode. Errors join the output, so a Python traceback shows up in the
  // failed comparison.
  const std::string cmd = std::string(ZEM_DEBIAN_PYTHON3) +
                          " -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); print(" + expression +
                          ")\" '" + file.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // The exit status is known only here, after the output is read to its end. A failure comes back
  // as text, which matches no expected value.
  if (::pclose(p) != 0) return "python failed: " + out;
  // print ends its output with one newline, which the expected strings leave out.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The feature's rows over an opened project, with a settings folder of its
// own: each frame draws the popups open as it began, then runs the hooks
// that follow the panels, as the main window does.
class ProjectSettings : public testing::ProjectFixture {
protected:
  // The context works on the records and gui owned by this fixture, so both must be lent before
  // the first frame.
  ProjectSettings() {
    ctx.lend_states(records);
    ctx.set_gui(&gui);
  }
  // The project is opened before the first frame, so no test starts from the state without one.
  void SetUp() override {
    open();
    install_fonts(gui);
    frame();
  }

  // Returns the registry by value to initialise a member. ADD_FAILURE is used because ASSERT
  // macros cannot return from a function that has a result.
  static FeatureRegistry settings_registry() {
    FeatureRegistry registry;
    const EditorFeature features[] = {settings_feature()};
    if (auto installed = registry.install(features); !installed) ADD_FAILURE() << installed.error().to_string();
    return registry;
  }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 900.0f), [&] {
      for (const PopupSpec* popup : ctx.open_popups()) popup->draw(ctx);
      // Hooks run after the popups are drawn, so a window opened by a hook misses this frame.
      for (const FrameHook* hook : registry.frame_hooks())
        if (hook->phase == FramePhase::AfterPanels) hook->run(ctx);
    });
  }
  void click(std::string_view mark) {
    ASSERT_TRUE(zem_gui::click_mark(gui, mark, [&] { frame(); })) << mark;
  }
  void key(KeyEvent e) {
    gui.key_event(e);
    frame();
  }
  // Calls the opener directly, without the menu, and draws once so that the window's marks exist
  // for click().
  void open_window() {
    open_project_settings(window(), state_);
    ASSERT_TRUE(window());
    frame();
  }
  // The window's working copies; none while it is closed.
  std::optional<ProjectSettingsEdit>& window() { return records.get<SettingsState>().project_settings_edit; }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  std::string project_file() const { return read("zem.project"); }
  // Gives 0 when there is no physics world or it is not a ColliderWorld; no real rate yields that
  // step, so the comparison fails instead of crashing.
  float physics_step() {
    zem_ecs::ResourceScope<zem_gamesys::physics::PhysicsWorld> physics(state_.app->world);
    if (!physics) return 0.0f;
    const auto* collider = physics->as<zem_collider::ColliderWorld>();
    return collider ? collider->time_step : 0.0f;
  }

  // Declared before the variable that points to it, so the variable is restored before the folder
  // is removed.
  zem::testing::TempDir settings_home{"zem-settings-home"};
  zem::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", settings_home.path().string()};
  fs::path controls_file() const { return settings_home.path() / "zem" / "controls.toml"; }
  zem_gui::Context gui;
  // The order of these members matters: the records are built from the installed registry, and the
  // context from the registry too. Members are built in the order of declaration.
  FeatureRegistry registry = settings_registry();
  FeatureStates records{registry};
  EditorContext ctx{registry, state_};
};

TEST_F(ProjectSettings, OpensOnlyWithAProjectAndOnCopies) {
  EditorState empty = new_editor_state();
  std::optional<ProjectSettingsEdit> edit;
  // Without a project the edit stays empty and the reason goes to the status.
  open_project_settings(edit, empty);
  EXPECT_FALSE(edit);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.status->text, "Open or create a project first (Project menu)");

  // The request --settings leaves is taken by the next frame.
  state_.project_settings_requested = true;
  frame();
  EXPECT_FALSE(state_.project_settings_requested);
  ASSERT_TRUE(window());
  EXPECT_EQ(window()->config, state_.project->config);
  EXPECT_EQ(window()->controls, state_.controls);
  EXPECT_EQ(window()->tab, 0);
  EXPECT_FALSE(window()->controls_state.capture_action);
  // Drawn from the next frame on, which takes the popups open as it begins.
  frame();
  EXPECT_TRUE(marked("settings_save"));
}

TEST_F(ProjectSettings, GravityPresetsSetAllThreeAtOnce) {
  open_window();
  // No value here matches a preset, so each click has to write all three axes to pass.
  window()->config.physics.gravity = {3.0f, 4.0f, 5.0f};
  click("settings_gravity_moon");
  EXPECT_EQ(window()->config.physics.gravity, (std::array<float, 3>{0.0f, -1.62f, 0.0f}));
  click("settings_gravity_earth");
  EXPECT_EQ(window()->config.physics.gravity, (std::array<float, 3>{0.0f, -9.81f, 0.0f}));
  click("settings_gravity_zero");
  EXPECT_EQ(window()->config.physics.gravity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // Nothing reaches the file before Save.
  const auto on_disk = zem_resource::load_project_config(project_ / "zem.project");
  ASSERT_TRUE(on_disk);
  // The window's copy was last set to zero, so -9.81 here shows that the file was left alone.
  EXPECT_EQ(on_disk->physics.gravity, (std::array<float, 3>{0.0f, -9.81f, 0.0f}));
}

TEST_F(ProjectSettings, HoverTextsWrapAtOneWidth) {
  open_window();
  // The hover area shown over a marked row.
  const auto hover_over = [&](std::string_view mark) -> const ImGuiWindow* {
    // Draws once first, so that a row made visible by an edit just before the call has its mark.
    frame();
    const auto row = gui.marks().find(zem_gui::mark_id(mark));
    if (row == gui.marks().end()) return nullptr;
    gui.pointer_moved(row->second.GetCenter());
    // One frame takes in the pointer's move; the next lets ImGui, which sizes such windows from
    // their last contents, settle the hover area.
    frame();
    frame();
    // ImGui keeps windows from earlier frames in this list, so only an active one counts as shown.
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
  // More than one and a half font heights of content means the text took at least two lines.
  EXPECT_GT(hover->ContentSize.y, 1.5f * gui.font(gui.styles.body)->FontSize);
  // A shorter one keeps the same width.
  window()->config.orvo.enabled = true;
  // This row is drawn only while the assistant is enabled, hence the edit above.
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
  // Width is held to 320 through 7680 and height to 240 through 4320, so 100 and 9000 fall outside
  // on either side; 1024 lies within and must come through unchanged.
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
    // Without the wait, ImGui could count the last case's clicks together with the coming ones.
    for (int k = 0; k < 30; ++k) frame();
    const auto it = gui.marks().find(zem_gui::mark_id(c.field));
    ASSERT_NE(it, gui.marks().end());
    gui.pointer_moved(it->second.GetCenter());
    frame();
    // Each press and release is drawn by itself; both within one frame might not count as separate
    // clicks.
    for (int k = 0; k < 2; ++k) {
      gui.pointer_button(0, true);
      frame();
      gui.pointer_button(0, false);
      frame();
    }
    // ImGui selects the whole number when it turns such a field into text, so the typed digits
    // replace it.
    gui.text_input(c.typed);
    frame();
    key(KeyEvent{NamedKey::Enter, true, false, {}});
    // The key must go up again, or the next case's Enter would not be a new press.
    key(KeyEvent{NamedKey::Enter, false, false, {}});
    const auto& display = window()->config.display;
    // Read from the working copy, so the range is applied on entry and not only on Save.
    EXPECT_EQ(std::string_view(c.field) == "settings_width" ? display.width : display.height, c.want);
  }
}

TEST_F(ProjectSettings, SaveWritesBothFilesAndStepsThePhysicsAtOnce) {
  start_play(state_);  // physics applies even while playing
  open_window();
  // Refers into the optional that Save empties, so it must not be used after the click.
  ProjectSettingsEdit& edit = *window();
  edit.config.physics.rate = 30;
  ASSERT_TRUE(assign_binding(edit.controls, Shortcut::Wireframe, BindingSlot::Primary, Binding{"F6"}));
  click("settings_save");

  EXPECT_FALSE(window());
  // Both parts changed; the project's message is the one shown.
  EXPECT_EQ(status(), "Project settings saved");
  // A rate of 30 steps per second gives a step of 1/30 second in the world that is already
  // running.
  EXPECT_FLOAT_EQ(physics_step(), 1.0f / 30.0f);
  EXPECT_EQ(state_.project->config.physics.rate, 30u);
  EXPECT_EQ(action_bindings(state_.controls, Shortcut::Wireframe).primary, Binding{"F6"});
  // print puts a space between its two values. The title shows that the settings not edited were
  // written along with the rate.
  EXPECT_EQ(tomllib_reads(project_ / "zem.project", "d['physics']['rate'], d['project']['title']"), "30 Fixture");
  EXPECT_EQ(tomllib_reads(controls_file(), "d['bindings']['wireframe']['primary']"),
            "{'key': 'F6', 'shift': False, 'alt': False, 'command': False, 'ctrl': False}");
  stop_play(state_);
}

TEST_F(ProjectSettings, ControlsAloneSayTheyWereSavedAndNothingChangedSaysNothing) {
  open_window();
  click("settings_save");
  EXPECT_FALSE(window());
  // Save with nothing changed closes the window without a message and without creating the
  // controls file.
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(fs::exists(controls_file()));

  open_window();
  ASSERT_TRUE(assign_binding(window()->controls, Shortcut::Grid, BindingSlot::Alternate, Binding{"G"}));
  // Taken after the binding was changed in the window, so the comparison below covers the save
  // itself.
  const std::string before = project_file();
  click("settings_save");
  EXPECT_FALSE(window());
  EXPECT_EQ(status(), "Editor controls saved");
  EXPECT_TRUE(fs::exists(controls_file()));
  EXPECT_EQ(project_file(), before);
}

TEST_F(ProjectSettings, UntickingOrvoHidesTheAssistant) {
  // Shown beforehand, so that Save has something to hide.
  state_.assistant_visible = true;
  open_window();
  click("settings_orvo");
  EXPECT_FALSE(window()->config.orvo.enabled);
  // The row was still drawn in frames before the tick went; a fresh frame leaves it out.
  frame();
  EXPECT_FALSE(marked("settings_friendly_orvo"));
  click("settings_save");
  EXPECT_FALSE(state_.assistant_visible);
  EXPECT_FALSE(state_.project->config.orvo.enabled);
  // Turning the assistant off keeps this choice, although its row is no longer shown.
  EXPECT_TRUE(state_.project->config.orvo.friendly);
}

TEST_F(ProjectSettings, CancelDiscardsTheEdits) {
  open_window();
  const std::string before = project_file();
  window()->config.project.title = "Renamed";
  window()->config.physics.rate = 200;
  click("settings_cancel");
  EXPECT_FALSE(window());
  EXPECT_EQ(project_file(), before);
  EXPECT_EQ(state_.project->config.project.title, "Fixture");
  // Cancel writes neither file.
  EXPECT_FALSE(fs::exists(controls_file()));
}

// zem.project cannot be replaced: a folder with a file in it stands there.
TEST_F(ProjectSettings, AFailedWriteShowsTheErrorAndKeepsTheWindowAndItsEdits) {
  open_window();
  fs::remove(project_ / "zem.project");
  fs::create_directories(project_ / "zem.project");
  // The unnamed stream closes at the end of the statement, so the file is on disk before Save
  // runs.
  std::ofstream(project_ / "zem.project" / "keep") << "x";
  window()->config.project.title = "Renamed";
  click("settings_save");

  ASSERT_TRUE(window());
  EXPECT_EQ(window()->config.project.title, "Renamed");
  // The open project takes the edits only once they are written, so after a failure it keeps the
  // old title.
  EXPECT_EQ(state_.project->config.project.title, "Fixture");
  EXPECT_NE(status().find("zem.project"), std::string::npos) << status();
  // The failure is also logged as the console's newest line; the check that lines exist must come
  // first, as back() on an empty list is undefined.
  const auto& lines = state_.app->world.resource<zem_core::Console>()->lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().source, "editor");
  EXPECT_EQ(lines.back().level, 2);
  // The failed save must not have removed what stood in its way.
  EXPECT_TRUE(fs::exists(project_ / "zem.project" / "keep"));
  EXPECT_TRUE(marked("settings_save"));
}

}  // namespace
}  // namespace zem_editor
