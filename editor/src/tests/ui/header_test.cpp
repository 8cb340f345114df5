/*
 * Drives the editor's header, status bar and menus without a window: the fixture draws them frame
 * by frame over records it owns, and the tests click on marked rectangles and then look at the
 * state behind them. A frame has to run before a mark can be looked up, and a change to the
 * records shows from the next frame on. Results are read from the editor state, the features'
 * records, the queued actions or the drawn vertices, text and strokes. The theme is shared beyond
 * one fixture, so a test that switches it puts the dark one back at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "draw_primitives.hpp"
#include "strip_window.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/header.hpp"
#include "zem_editor/ui/keyboard_commands.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/menus.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_shell/view_menu.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/fonts.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

const ImVec2 kHeaderScreen{1280.0f, 800.0f};

using testing::strip;

// The main window's two strips over an editor state, plus a window that
// shows the View submenu's entries the way a menu lays them out.
class Strips : public testing::ProjectFixture {
protected:
  // Declared before home_env_, whose initializer uses its path; members are built in the order of
  // declaration. With HOME moved here, folders derived from it land in the temporary folder.
  zem::testing::TempDir home_{"zem-header-home"};
  zem::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  zem_gui::Context gui_;
  // Holds the features' records and the queue of actions. It lives as long as the fixture, so what
  // one frame changes is there in the next.
  EditorUi ui_ = editor_ui_new(editor_registry());
  ShellState shell_;
  ViewRecord view_;
  Figures figures_;
  // Whether the view record shows the panel of this mark.
  bool& shown(std::string_view mark) { return panel_shown(view_, *editor_registry().find_panel(mark)); }
  // When set, frame() draws the menu as a strip of its own, so its entries can be clicked without
  // opening the menu first.
  bool show_view_menu_ = false;
  bool show_project_menu_ = false;

  // The Export windows' record in the interface's store of records.
  ExportState& exports() { return ui_.feature_states.get<ExportState>(); }
  CircuitsState& circuits() { return ui_.feature_states.get<CircuitsState>(); }
  std::vector<std::filesystem::path>& recent() { return ui_.feature_states.get<StartState>().recent_projects; }

  // Sets the dark theme explicitly, as the current one is not part of gui_ alone: theme_is_light()
  // takes no context.
  Strips() {
    install_fonts(gui_);
    apply_theme(gui_, false);
  }

  // Builds a fresh context for each frame and lends it the fixture's records by reference. The
  // lending has to come before the strips, whose panels fetch the records from the context while
  // drawing.
  void frame() {
    zem_gui::run_frame(gui_, kHeaderScreen, [&] {
      // The program's features over the fixture's records.
      EditorContext ctx(editor_registry(), state_);
      lend_ui(ctx, ui_);
      ctx.lend_state(shell_);
      ctx.lend_state(view_);
      ctx.lend_state(figures_);
      ctx.set_gui(&gui_);
      strip("##header", ImVec2(0, 0), ImVec2(kHeaderScreen.x, 64), [&] { header_panel(ctx); });
      strip("##status", ImVec2(0, kHeaderScreen.y - 40), ImVec2(kHeaderScreen.x, 40), [&] { status_bar_panel(ctx); });
      if (show_view_menu_) strip("##view", ImVec2(300, 200), ImVec2(300, 300), [&] { panel_layout_menu(ctx); });
      if (show_project_menu_)
        strip("##project", ImVec2(700, 120), ImVec2(300, 600), [&] { menu_items(ctx, "Project"); });
    });
  }
  // Empty if nothing with this name was marked. The tests use that to tell an entry that isn't
  // there from one that is drawn but disabled.
  std::optional<ImRect> rect(std::string_view name) const {
    auto it = gui_.marks().find(zem_gui::mark_id(name));
    if (it == gui_.marks().end()) return std::nullopt;
    return it->second;
  }
  // Moves, presses and releases in separate frames, so that the GUI sees each as an event of its
  // own. ASSERT_TRUE leaves only this function when the mark is missing; the calling test goes on.
  void click(std::string_view name) {
    // Right-to-left rows take their widths from the frame before.
    frame();
    frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    gui_.pointer_moved(r->GetCenter());
    frame();
    gui_.pointer_button(0, true);
    frame();
    gui_.pointer_button(0, false);
    frame();
    // Takes the pointer off the button so hovering doesn't colour later frames. At x 640 it is in
    // the gap between the View strip (300 to 600) and the Project strip (700 to 1000).
    gui_.pointer_moved(ImVec2(640, 400));
    frame();
  }
  // The strongest alpha of what is drawn inside a marked rectangle: text
  // of a disabled entry is drawn faded.
  int drawn_alpha(std::string_view name) {
    // The -1 alone would pass a check for "faded", so the missing mark is reported here as a
    // failure of its own.
    const auto r = rect(name);
    EXPECT_TRUE(r) << name;
    if (!r) return -1;
    // Takes the highest alpha of any vertex inside the rectangle, so glyph edges or a faint
    // background don't hide a fully opaque text.
    int alpha = 0;
    for (const auto& list : gui_.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (r->Contains(v.pos)) alpha = std::max<int>(alpha, (v.col >> IM_COL32_A_SHIFT) & 0xFF);
    return alpha;
  }
  void push_errors(int count) {
    // Works on the world's console resource directly. Level 2 is what the indicator of new errors
    // counts.
    auto console = state_.app->world.try_resource_mut<zem_core::Console>();
    ASSERT_TRUE(console);
    for (int i = 0; i < count; ++i) zem_core::console_push(*console, 2, "test", "broken");
  }
  std::string status() const { return state_.status ? state_.status->text : ""; }
  // The View submenu's entries as they show now.
  std::vector<ViewMenuEntry> view_entries() {
    // Reads the entries without drawing a frame, so no GUI is set on this context.
    EditorContext ctx(editor_registry(), state_);
    lend_ui(ctx, ui_);
    ctx.lend_state(shell_);
    ctx.lend_state(view_);
    return view_menu_entries(ctx);
  }
  int shown_views() {
    EditorContext ctx(editor_registry(), state_);
    lend_ui(ctx, ui_);
    ctx.lend_state(shell_);
    ctx.lend_state(view_);
    return ctx.shown_views();
  }

  // `extra` is TOML text that goes into the manifest as it stands, such as a permissions line or a
  // dashboard address.
  struct Installed {
    const char* id;
    bool native;
    const char* extra;
  };
  // Installs the Circuits into the open project; returns its lock.
  zem_circuit::Lock install(std::span<const Installed> installed) {
    using zem_circuit_install::testing::circuit_toml;
    // Each Circuit gets a manifest in the project's circuits folder and an entry in the lock, in
    // the order given. The lock is written once at the end and replaces any earlier one, so a test
    // can change the returned copy and write it again.
    zem_circuit::Lock lock;
    for (const Installed& c : installed) {
      fs::create_directories(project_ / "circuits" / c.id);
      std::ofstream(project_ / "circuits" / c.id / "circuit.toml") << circuit_toml(c.id, "1.0.0", c.native, c.extra);
      lock.circuit.push_back({c.id, "1.0.0", std::string(64, 'a'), "registry", true});
    }
    EXPECT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
    return lock;
  }
};

// ---- View submenu ----

struct ViewCase {
  // The two orvo flags are applied only if `project` is set; without a project there is no
  // configuration to put them in.
  const char* name;
  bool project;
  bool orvo_enabled;
  bool orvo_friendly;
  std::vector<std::string_view> labels;
};

TEST_F(Strips, ViewMenuListsThePanelsAndNamesTheAssistant) {
  const std::vector<std::string_view> six{"Objects", "Assets", "Inspector", "Diagram", "Game View", "Console"};
  auto with = [&](std::string_view last) {
    auto all = six;
    all.push_back(last);
    return all;
  };
  // Without a project the assistant is listed under its friendly name. Turning it off removes the
  // entry altogether, whatever the friendly flag says, so that case expects just the six.
  const ViewCase cases[] = {
      {"no project", false, false, false, with("Orvo")},
      {"assistant turned off", true, false, true, six},
      {"friendly", true, true, true, with("Orvo")},
      {"not friendly", true, true, false, with("Editor Assistant")},
  };
  for (const ViewCase& c : cases) {
    // A new state drops the project of the case before, which the first case needs.
    state_ = new_editor_state();
    if (c.project) {
      open();
      state_.project->config.orvo.enabled = c.orvo_enabled;
      state_.project->config.orvo.friendly = c.orvo_friendly;
    }
    std::vector<std::string_view> labels;
    for (const ViewMenuEntry& e : view_entries()) labels.push_back(e.label);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

TEST_F(Strips, ViewMenuWithOnlyTheInspectorKeepsItTickedAndDisabled) {
  shell_.left_dock_open = false;  // Objects and Assets keep their flags but do not show
  shown("view_4") = false;
  state_.assistant_visible = false;
  // Asserted first, because the loop below describes the one view left. With a second one showing,
  // the Inspector would be neither the only ticked entry nor disabled.
  ASSERT_EQ(shown_views(), 1);
  for (const ViewMenuEntry& e : view_entries()) {
    // The last visible view can't be switched off, or the window would be empty. The hidden ones
    // are unticked but stay enabled.
    const bool inspector = e.panel->mark == "view_2";
    EXPECT_EQ(e.ticked, inspector) << e.label;
    EXPECT_EQ(e.enabled, !inspector) << e.label;
  }

  show_view_menu_ = true;
  click("view_2");
  EXPECT_TRUE(shown("view_2"));
  EXPECT_EQ(status(), "") << "a disabled entry does nothing, not even refuse";
  EXPECT_LT(drawn_alpha("view_2"), 200) << "drawn faded";
  // The Console's entry is enabled, so its full alpha is the contrast that gives the faded check
  // above its meaning.
  EXPECT_EQ(drawn_alpha("view_5"), 255);

  // Assets still had its own flag set and was hidden only by the closed dock, so the click has to
  // open the dock and pick the tab, not just flip a flag.
  click("view_1");
  EXPECT_TRUE(shell_.left_dock_open) << "ticking Assets opens the closed left dock";
  EXPECT_EQ(shell_.left_tab, LeftTab::Assets);
  click("view_2");
  EXPECT_FALSE(shown("view_2")) << "with two views shown the Inspector may go";
}

TEST_F(Strips, DefaultForgetsTheSixPanelSizesAndShowsTheDefaultPanels) {
  const std::vector<std::string_view> remembered = remembered_panels(editor_registry());
  EXPECT_EQ(remembered,
            (std::vector<std::string_view>{"hierarchy", "inspector", "diagram", "game_view", "console", "orvo"}));
  std::vector<std::string> ids(remembered.begin(), remembered.end());
  // A size that doesn't belong to the six, to show that the reset isn't a sweep over everything
  // stored.
  ids.push_back("other_panel");
  // Sizes a drag of each panel's edge left behind.
  for (const std::string& id : ids) gui_.get_or<float>(zem_gui::panel_size_id(id.c_str()), 0.0f) = 333.0f;
  // Each setting here differs from what the reset should leave, so none of the checks after the
  // click can pass by itself.
  shown("view_0") = false;
  shell_.left_tab = LeftTab::Assets;
  shown("view_2") = false;
  state_.diagram_visible = true;
  state_.console_visible = true;
  state_.assistant_visible = true;

  show_view_menu_ = true;
  click("view_default");
  EXPECT_TRUE(shell_.left_dock_open && shown("view_0") && shown("view_1") && shown("view_2") && shown("view_4"));
  EXPECT_EQ(shell_.left_tab, LeftTab::Objects);
  EXPECT_FALSE(state_.diagram_visible || state_.console_visible || state_.assistant_visible);

  for (std::string_view id : remembered)
    EXPECT_FALSE(gui_.find<float>(zem_gui::panel_size_id(std::string(id).c_str()))) << id;
  float widths[2] = {};
  // Docks one forgotten and one kept panel with the same default of 250. The first has nothing
  // stored and gets 250; the other still finds its 333.
  zem_gui::run_frame(gui_, kHeaderScreen, [&] {
    zem_gui::Dock dock(gui_, ImRect(0, 0, 1280, 800));
    widths[0] = dock.take("hierarchy", zem_gui::Side::Left, 250.0f, true).GetWidth();
    widths[1] = dock.take("other_panel", zem_gui::Side::Right, 250.0f, true).GetWidth();
  });
  EXPECT_EQ(widths[0], 250.0f) << "back to its default size";
  EXPECT_EQ(widths[1], 333.0f) << "a panel outside the six keeps its size";
}

// ---- Project menu ----

TEST_F(Strips, ProjectMenuWithoutAProject) {
  // Nine folders, more than the menu shows. Counting starts at 0, so menu_recent_5 is the sixth
  // and last entry.
  for (int i = 0; i < 9; ++i) recent().push_back(home_.path() / fmt::format("Game {}", i));
  show_project_menu_ = true;
  frame();
  frame();
  EXPECT_LT(drawn_alpha("menu_project_settings"), 200);
  EXPECT_LT(drawn_alpha("menu_circuit_manager"), 200);
  EXPECT_EQ(drawn_alpha("new_project_menu"), 255);
  EXPECT_FALSE(rect("project_hook_manager"));
  EXPECT_FALSE(rect("menu_publish"));
  EXPECT_TRUE(rect("menu_recent_5"));
  EXPECT_FALSE(rect("menu_recent_6")) << "six recent projects at most";

  // The menu doesn't switch the project itself. It queues an action, which is still waiting here
  // because nothing in the fixture carries actions out.
  click("menu_recent_2");
  ASSERT_EQ(ui_.actions.size(), 1u);
  const auto* sw = std::get_if<SwitchProject>(&ui_.actions[0]);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->folder, home_.path() / "Game 2");

  click("new_project_menu");
  ASSERT_TRUE(shell_.new_project_state);
  // The suggested parent folder is built from HOME, which the fixture points at its temporary
  // folder.
  EXPECT_EQ(shell_.new_project_state->parent_folder, (home_.path() / "Zem Projects").string());
}

TEST_F(Strips, ProjectMenuWithAProjectEnablesItsEntries) {
  open();
  show_project_menu_ = true;
  frame();
  frame();
  EXPECT_EQ(drawn_alpha("menu_project_settings"), 255);
  EXPECT_EQ(drawn_alpha("menu_circuit_manager"), 255);
}

TEST_F(Strips, InstalledCircuitsBringTheirEntries) {
  open();
  // One Circuit for each kind of entry. The first needs no settings and only brings the extra
  // player; the Publish one has a dashboard but must not get a second, general settings entry.
  const Installed installed[] = {
      {"acme.net", false, "permissions = [\"network.client\"]\n"},
      {"zem.hook-manager", false, ""},
      {"zem.publish", false, "dashboard = \"https://example.com/publish\"\n"},
      {"zem.shader", true, ""},
      {"acme.dash", false, "dashboard = \"https://example.com/dash\"\n"},
  };
  zem_circuit::Lock lock = install(installed);

  show_project_menu_ = true;
  frame();
  frame();
  EXPECT_TRUE(rect("header_player")) << "a Circuit plays over the network";
  EXPECT_TRUE(rect("open_shaders"));
  EXPECT_TRUE(rect("project_hook_manager"));
  EXPECT_TRUE(rect("menu_publish"));
  EXPECT_TRUE(rect("circuit_settings_acme.dash"));
  EXPECT_FALSE(rect("circuit_settings_zem.publish")) << "Publish has its own entry";
  EXPECT_FALSE(rect("circuit_settings_acme.net")) << "nothing to set";

  {
    // The Hook Manager opens and asks a registry that is not there.
    std::string closed;
    {
      // Takes a real port from the system and gives it up at the end of the inner block. The
      // address is well formed but nobody listens there any more, so the request fails without
      // leaving the machine.
      zem_http::testing::LoopbackServer gone;
      closed = gone.url("/api/v1");
    }
    // Lasts just for this click; the clicks after the block run without it.
    zem::testing::ScopedEnv api("ZEM_CIRCUIT_API", closed);
    click("project_hook_manager");
    EXPECT_TRUE(exports().hook_manager.open);
    EXPECT_EQ(exports().hook_manager.project, project_);
  }
  click("menu_publish");
  EXPECT_TRUE(circuits().show_store_publish);
  click("circuit_settings_acme.dash");
  // ASSERT, because the next lines read through the optional.
  ASSERT_TRUE(circuits().circuit_settings);
  EXPECT_EQ(circuits().circuit_settings->circuit_id, "acme.dash");
  EXPECT_FALSE(circuits().circuit_settings->error);

  // Without the network Circuit the extra player goes on the next reload.
  lock.circuit.erase(lock.circuit.begin());
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
  // The project isn't opened again; the header has to notice the changed lock file by itself while
  // drawing.
  frame();
  frame();
  EXPECT_FALSE(rect("header_player"));
}

// The marks drawn among `names`, from the top down.
std::vector<std::string_view> top_down(const zem_gui::Context& gui, std::initializer_list<std::string_view> names) {
  // The height comes first in each pair, so sorting the pairs orders the names by their place on
  // screen; equal heights fall back to the name. A name that isn't drawn is left out, so comparing
  // the result also shows missing entries.
  std::vector<std::pair<float, std::string_view>> found;
  for (std::string_view n : names)
    if (auto it = gui.marks().find(zem_gui::mark_id(n)); it != gui.marks().end())
      found.emplace_back(it->second.Min.y, n);
  std::ranges::sort(found);
  std::vector<std::string_view> out;
  for (const auto& [y, n] : found) out.push_back(n);
  return out;
}

TEST_F(Strips, TheMenusShowTheFeaturesEntriesInTheirOrder) {
  open();
  const Installed installed[] = {
      {"zem.publish", false, ""},
      {"zem.hook-manager", false, ""},
      {"acme.dash", false, "dashboard = \"https://example.com/dash\"\n"},
  };
  install(installed);
  recent() = {home_.path() / "One", home_.path() / "Two"};
  show_project_menu_ = true;
  frame();
  frame();
  // The names are passed in mixed order on purpose, so that the expected order can come only from
  // where the entries were drawn.
  EXPECT_EQ(top_down(gui_, {"menu_recent_1", "menu_publish", "new_project_menu", "circuit_settings_acme.dash",
                            "menu_circuit_manager", "menu_open_project", "project_hook_manager", "menu_recent_0",
                            "menu_project_settings"}),
            (std::vector<std::string_view>{"new_project_menu", "menu_open_project", "menu_project_settings",
                                           "menu_circuit_manager", "project_hook_manager", "menu_publish",
                                           "circuit_settings_acme.dash", "menu_recent_0", "menu_recent_1"}));
  show_project_menu_ = false;

  click("header_new");
  // header_add_cube is asked for but not expected: it belongs to the submenu, which the click on
  // New must not open.
  EXPECT_EQ(top_down(gui_, {"header_new_interface", "header_new_script", "header_new_scene", "header_add_cube"}),
            (std::vector<std::string_view>{"header_new_scene", "header_new_script", "header_new_interface"}))
      << "the Object submenu stays closed";
  click("header_new_scene");
  const AssetsState& assets = ui_.feature_states.get<AssetsState>();
  ASSERT_TRUE(assets.new_asset_name) << "the New asset dialog opened";
  EXPECT_EQ(assets.new_asset_kind, NewAssetKind::Scene);
}

// ---- Header ----

TEST_F(Strips, TheExportButtonOpensTheExportWindowOnLinux) {
  open();
  click("header_export");
  EXPECT_TRUE(exports().export_wizard.open);
  EXPECT_FALSE(exports().export_wizard.steam_mode);
  // Nothing was chosen, so this is the platform the window starts with.
  EXPECT_EQ(exports().export_wizard.selected, "linux");
  // The exact number of platforms: adding or removing one means changing this line.
  EXPECT_EQ(exports().export_wizard.platform_states.size(), 11u);
  EXPECT_TRUE(std::holds_alternative<KeyError>(exports().export_wizard.key_note)) << "the key note was refreshed";
  EXPECT_FALSE(exports().steam_export_wizard.open);
}

TEST_F(Strips, TheHeadersPictographsDrawTheirOwnGlyphs) {
  open();
  // The button for an extra player appears only with a Circuit that plays over the network.
  const Installed net[] = {{"acme.net", false, "permissions = [\"network.client\"]\n"}};
  install(net);
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light);
    // Set directly and not by clicking the toggle, which would also queue an action. The toggle
    // shows the theme it leads to: the moon while light, the sun while dark.
    apply_theme(gui_, light);
    frame();
    frame();
    const auto drawn = gui_.record();
    // "👥 +1 player", "📤 Export", and the theme toggle's "☀" or "🌙".
    for (const char32_t c : {U'\U0001F465', U'\U0001F4E4', light ? U'\U0001F319' : U'\u2600'})
      EXPECT_TRUE(testing::drew_glyph(drawn, static_cast<ImWchar>(zem_gui::to_gui_char(c))))
          << std::hex << static_cast<std::uint32_t>(c);
    // A replacement glyph would mean that a character drawn somewhere in the strips is missing
    // from the fonts.
    EXPECT_FALSE(testing::drew_replacement(drawn));
  }
  apply_theme(gui_, false);
}

TEST_F(Strips, HeaderWithoutAProjectShowsNoSaveNorThemeToggle) {
  frame();
  frame();
  // These are left out altogether without a project, not drawn faded, hence the checks on the
  // marks and not on the alpha.
  EXPECT_FALSE(rect("header_save"));
  EXPECT_FALSE(rect("theme_toggle"));
  EXPECT_FALSE(rect("header_export"));
  EXPECT_TRUE(rect("header_play"));
  EXPECT_TRUE(rect("header_new"));
  EXPECT_TRUE(rect("project_menu"));
  EXPECT_TRUE(rect("header_undo"));
  EXPECT_FALSE(rect("open_shaders"));
}

TEST_F(Strips, PlayStopUndoAndRedoButtons) {
  open();
  // Counted before the cube is added, so undo must come back to this number and redo to one more,
  // whatever the new project contains.
  const std::size_t before = state_.app->world.live_count();
  add_object(state_, ObjectKind::Cube);
  record_undo_step(state_, true);
  ASSERT_EQ(state_.undo_stack.size(), 1u);

  click("header_undo");
  EXPECT_EQ(state_.app->world.live_count(), before);
  // Undoing moves the step to the redo stack, where the next click finds it.
  EXPECT_EQ(state_.redo_stack.size(), 1u);
  click("header_redo");
  EXPECT_EQ(state_.app->world.live_count(), before + 1);
  EXPECT_TRUE(state_.redo_stack.empty());

  click("header_play");
  EXPECT_TRUE(state_.playing);
  click("header_undo");
  // The step is still on the stack and the cube still in the world, so the click while playing
  // changed neither. The same button then stops the game.
  EXPECT_EQ(state_.undo_stack.size(), 1u) << "history is disabled while playing";
  EXPECT_EQ(state_.app->world.live_count(), before + 1);
  click("header_play");
  EXPECT_FALSE(state_.playing);
}

TEST_F(Strips, ThemeToggleSwitchesAtOnceAndAsksToStoreIt) {
  open();
  // Asserted so that the click below is known to go from dark to light.
  ASSERT_FALSE(theme_is_light());
  click("theme_toggle");
  EXPECT_TRUE(theme_is_light());
  ASSERT_EQ(ui_.actions.size(), 1u);
  // The new theme applies in the running editor at once; writing it to the settings is left to
  // whoever handles the queued action.
  EXPECT_TRUE(std::holds_alternative<SaveTheme>(ui_.actions[0]));
  apply_theme(gui_, false);
}

TEST_F(Strips, SaveOverAFolderReportsTheErrorAndKeepsWhatIsThere) {
  open();
  ASSERT_TRUE(state_.scene_path);
  const std::string scene = *state_.scene_path;
  const std::string other_scene = "scenes/other.zscene";
  // A second scene that has nothing to do with the save, to show that a failed save leaves its
  // neighbours alone.
  put(other_scene, "kept");
  add_object(state_, ObjectKind::Sphere);
  record_undo_step(state_, true);
  // The scene's file has become a folder with a file inside.
  fs::remove(project_ / scene);
  fs::create_directories(project_ / scene);
  // The file inside makes the folder non-empty, so a save that simply removed what was in its way
  // would be noticed.
  put(scene + "/inside.txt", "old");

  click("header_save");
  EXPECT_FALSE(status().empty()) << "the error shows in the status line";
  EXPECT_TRUE(fs::is_directory(project_ / scene));
  EXPECT_EQ(read(scene + "/inside.txt"), "old");
  EXPECT_EQ(read(other_scene), "kept");
  // The two texts must still differ: if a failed save updated saved_scene, the editor would treat
  // the lost changes as stored.
  EXPECT_NE(state_.recorded_scene, state_.saved_scene) << "still unsaved";
  frame();
  EXPECT_TRUE(rect("new_errors")) << "the failure also reached the console";
}

// The header's Save, Undo and Redo go where the keys would: to an open
// interface draft (its own history, greyed while empty, also while the
// game plays), else to the scene.
TEST_F(Strips, SaveUndoAndRedoGoToTheDocumentInFront) {
  const std::string first = "<interface><panel width=\"10\" height=\"10\"/></interface>";
  const std::string second = "<interface><panel width=\"20\" height=\"20\"/></interface>";
  const std::string path = "interfaces/main.xui";
  struct Case {
    const char* what;
    bool draft, draft_step, playing;
    const char* button;
    std::size_t scene_steps;  // the scene's undo steps after the click
    bool scene_written;
    std::string_view draft_text, draft_file;  // after the click; unused without a draft
    bool enabled;                             // the draft's button, before the click
  };
  // draft_text is the text in the editor, draft_file the one on disk. Undo changes just the first:
  // the text goes back to `first` and the file, never saved, still has it. Save brings the file to
  // `second`. Scene steps stay at 1 whenever a draft is open, because the click must not reach the
  // scene; without a draft Undo uses up the one step, while Save keeps it.
  const Case cases[] = {
      {"no document: Undo undoes the scene", false, false, false, "header_undo", 0, false, "", "", true},
      {"no document: Save saves the scene", false, false, false, "header_save", 1, true, "", "", true},
      {"a draft: Undo steps its text back", true, true, false, "header_undo", 1, false, first, first, true},
      {"a draft playing: its history still works", true, true, true, "header_undo", 1, false, first, first, true},
      {"a draft with nothing to redo: Redo greyed", true, true, false, "header_redo", 1, false, second, first, false},
      {"a draft without steps: Undo greyed, the scene kept", true, false, false, "header_undo", 1, false, first, first,
       false},
      {"a draft: Save writes it, not the scene", true, true, false, "header_save", 1, false, second, second, true},
  };
  // Whether the button goes to a document and has something to do there.
  const auto draft_button_enabled = [&](std::string_view button) {
    // Asks acting_document on the header's behalf which document takes the action and then whether
    // it has something to do. A missing document is reported and answered with false, so the null
    // pointer isn't followed.
    EditorContext ctx(editor_registry(), state_);
    lend_ui(ctx, ui_);
    const DocumentAction action = button == "header_undo"   ? DocumentAction::Undo
                                  : button == "header_redo" ? DocumentAction::Redo
                                                            : DocumentAction::Save;
    const DocumentSpec* d = acting_document(ctx, action, ActionFrom::Header);
    EXPECT_NE(d, nullptr) << "the draft takes the header's " << button;
    return d && document_action_available(ctx, *d, action);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    add_object(state_, ObjectKind::Cube);
    record_undo_step(state_, true);
    ASSERT_EQ(state_.undo_stack.size(), 1u);
    // A reference into the interface's store, so the draft set here is the one the header finds
    // while drawing.
    InterfaceState& interface = ui_.feature_states.get<InterfaceState>();
    interface.interface_draft.reset();
    if (c.draft) {
      put(path, first);
      auto loaded = load_interface_draft(state_, path);
      ASSERT_TRUE(loaded) << loaded.error().to_string();
      interface.interface_draft = std::move(*loaded);
      if (c.draft_step) {
        // The new text goes in first and record_undo gets the old one, so the step leads back to
        // `first`. The draft is then parsed again to fit its changed source.
        interface.interface_draft->source = second;
        record_undo(*interface.interface_draft, first);
        reparse_interface_draft(*interface.interface_draft);
      }
    }
    // Read before the click, so that afterwards any difference in the scene's file comes from the
    // click.
    const std::string scene_file = read(*state_.scene_path);
    if (c.playing) start_play(state_);
    if (c.draft) {
      // Has to be asked before the click, which may use up the very step that makes the button
      // available.
      EXPECT_EQ(draft_button_enabled(c.button), c.enabled);
    }
    click(c.button);
    // Stops the game before the checks, so the undo steps are counted outside play in each case.
    if (c.playing) stop_play(state_);
    EXPECT_EQ(state_.undo_stack.size(), c.scene_steps);
    EXPECT_EQ(read(*state_.scene_path) != scene_file, c.scene_written);
    if (c.draft) {
      EXPECT_EQ(interface.interface_draft->source, c.draft_text);
      EXPECT_EQ(read(path), c.draft_file);
    }
    // The record outlives the project opened in this case, so the draft is removed before the next
    // one.
    interface.interface_draft.reset();
  }
}

// ---- Status group ----

// The assets feature's items in the shell's status group.
TEST_F(Strips, NewErrorIndicatorCountsUntilTheConsoleShows) {
  frame();
  EXPECT_FALSE(rect("new_errors"));
  push_errors(3);
  frame();
  EXPECT_TRUE(rect("new_errors"));
  // The indicator shows the errors beyond this number. Drawing the indicator must not count as
  // having seen them.
  EXPECT_EQ(ui_.feature_states.get<AssetsState>().console_errors_seen, 0u);

  click("console_toggle");
  EXPECT_TRUE(state_.console_visible);
  // All three count as seen once the console is visible, which is why the mark is gone as well.
  EXPECT_EQ(ui_.feature_states.get<AssetsState>().console_errors_seen, 3u);
  EXPECT_FALSE(rect("new_errors"));

  click("console_toggle");
  EXPECT_FALSE(state_.console_visible);
  // The console now holds four errors and three have been seen, so one is new.
  push_errors(1);
  frame();
  frame();
  EXPECT_TRUE(rect("new_errors")) << "one more since the console was seen";
  click("new_errors");
  EXPECT_TRUE(state_.console_visible) << "the indicator opens the console";
  EXPECT_FALSE(rect("new_errors"));
}

// ---- Status bar ----

// How a run of the status bar is drawn: its colour and its font.
struct RunStyle {
  ImU32 colour;
  zem_gui::Family family;
  float size;  // points
};

// A run as "text | colour family size", read back from what was drawn or
// written out from what is expected, so that a difference shows at once.
std::string describe_run(std::string_view text, const RunStyle& style) {
  // Indexed by the enumerator's value, so the names have to stand in the order of zem_gui::Family.
  static constexpr const char* kFamilies[] = {"Inter", "Inter Medium", "Inter SemiBold", "JetBrains Mono"};
  // A selected cube's name, for example, reads "Cube | fffcf9fa Inter SemiBold 12.0". The colour
  // is the packed value, which in ImGui's default layout has alpha first and red last.
  return fmt::format("{} | {:08x} {} {:.1f}", text, style.colour, kFamilies[static_cast<int>(style.family)],
                     style.size);
}

// A drawn run knows only its font, not the family. The family is found by asking for each one's
// font at the run's size and comparing it with the one used. A font outside the four still gives a
// readable line, and the comparison then fails with it.
std::string describe_run(const testing::TextRun& run) {
  std::optional<zem_gui::Family> family;
  for (const zem_gui::Family f :
       {zem_gui::Family::Proportional, zem_gui::Family::Medium, zem_gui::Family::SemiBold, zem_gui::Family::Monospace})
    if (zem_gui::FontSet::shared()->font(f, run.size) == run.font) family = f;
  if (!family) return fmt::format("{} | {:08x} an unknown font", run.text, run.colour);
  return describe_run(run.text, RunStyle{run.colour, *family, run.size});
}

// The status bar's row as a reader takes it in, left to right: the open
// scene, or the selected object, with its badge, the entity count and the
// frame rate, then the status group laid out from the right edge (the
// Console toggle, then the key hint).
TEST_F(Strips, StatusBarRowShowsTheSceneOrSelectionTheCountsAndTheStatusGroup) {
  const RunStyle name{IM_COL32(250, 249, 252, 255), zem_gui::Family::SemiBold, 12.0f};
  const RunStyle badge{IM_COL32(194, 173, 255, 255), zem_gui::Family::SemiBold, 10.5f};
  const RunStyle muted{IM_COL32(145, 141, 158, 255), zem_gui::Family::Proportional, 11.0f};
  const RunStyle light_name{IM_COL32(26, 24, 34, 255), zem_gui::Family::SemiBold, 12.0f};
  const RunStyle light_badge{IM_COL32(89, 52, 174, 255), zem_gui::Family::SemiBold, 10.5f};
  const RunStyle light_muted{IM_COL32(111, 107, 122, 255), zem_gui::Family::Proportional, 11.0f};
  // set_up runs after the project is open and the defaults are set, so a case states only what it
  // changes.
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::vector<std::pair<const char*, RunStyle>> runs;
  };
  // Looked up when a case runs, not when the table is built: each case opens its project anew, and
  // an entity from an earlier world would be worthless.
  const auto cube = [&] { return zem_scene::find_by_name(state_.app->world, "Cube"); };
  const std::vector<Case> cases = {
      {"the open scene",
       [] {},
       {{"main.zscene", name},
        {"SCENE", badge},
        {"3 entities", muted},
        {"60 fps", muted},
        {"Console \u25b8", muted},
        {"F1 shortcuts", muted}}},
      {"a scene never saved",
       [&] { state_.scene_path.reset(); },
       {{"untitled.zscene", name},
        {"SCENE", badge},
        {"3 entities", muted},
        {"60 fps", muted},
        {"Console \u25b8", muted},
        {"F1 shortcuts", muted}}},
      {"the selected object",
       [&] { state_.selection = cube(); },
       {{"Cube", name},
        {"MODEL", badge},
        {"3 entities", muted},
        {"60 fps", muted},
        {"Console \u25b8", muted},
        {"F1 shortcuts", muted}}},
      {"a selected object since despawned, while playing",
       [&] {
         // Play has to begin first, so the cube is despawned in the running game. The selection
         // then points to nothing, and the row must fall back to the scene with a count of 2
         // instead of 3.
         start_play(state_);
         state_.selection = cube();
         state_.app->world.despawn_entity(*state_.selection);
       },
       {{"main.zscene", name},
        {"PLAYING", badge},
        {"2 entities", muted},
        {"60 fps", muted},
        {"Console \u25b8", muted},
        {"F1 shortcuts", muted}}},
      {"playing with the game holding the keyboard",
       [&] {
         start_play(state_);
         view_.game_keyboard = true;
       },
       {{"main.zscene", name},
        {"PLAYING", badge},
        {"3 entities", muted},
        {"60 fps", muted},
        {"Console \u25b8", muted},
        {"Escape release input \u00b7 F5 stop", muted}}},
      {"shadow statistics, the console shown",
       [&] {
         ShadowStats stats;
         stats.volumes = 2;
         // Shown with two decimals, so 1.254 becomes 1.25. With the console visible the triangle
         // beside its name points down instead of right.
         stats.gpu_ms = 1.254f;
         figures_.shadow_stats = stats;
         state_.console_visible = true;
       },
       {{"main.zscene", name},
        {"SCENE", badge},
        {"3 entities", muted},
        {"60 fps", muted},
        {"\u25d0 2 volumes \u00b7 1.25 ms", muted},
        {"Console \u25be", muted},
        {"F1 shortcuts", muted}}},
      {"the light theme",
       [&] {
         apply_theme(gui_, true);
         // Called again after the theme, in the same order as in the loop below, where the dark
         // theme was set before this ran.
         testing::plain_drawing(gui_);
       },
       {{"main.zscene", light_name},
        {"SCENE", light_badge},
        {"3 entities", light_muted},
        {"60 fps", light_muted},
        {"Console \u25b8", light_muted},
        {"F1 shortcuts", light_muted}}},
  };
  // The bottom 40 points, from y 760 to 800, where frame() puts the status bar. Text of the header
  // is outside and isn't read.
  const ImRect bar(0.0f, kHeaderScreen.y - 40.0f, kHeaderScreen.x, kHeaderScreen.y);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    apply_theme(gui_, false);
    testing::plain_drawing(gui_);
    figures_.fps = 59.8f;  // shown without decimals
    figures_.shadow_stats.reset();
    view_.game_keyboard = false;
    // These are reset by hand because opening a project doesn't touch the fixture's own records,
    // and a case before may have changed them.
    state_.console_visible = false;  // kept from one project to the next
    c.set_up();
    // Right-to-left rows take their widths from the frame before.
    frame();
    frame();
    const auto drawn = gui_.record();
    const std::vector<testing::TextRun> runs = testing::read_text_runs(drawn, bar);
    std::vector<std::string> shown, expected;
    for (const testing::TextRun& run : runs) shown.push_back(describe_run(run));
    for (const auto& [text, style] : c.runs) expected.push_back(describe_run(text, style));
    // Whole lists are compared, so an extra, missing or misplaced run fails just like a wrong
    // colour, font or size.
    EXPECT_EQ(shown, expected);

    // The badge's frame: a stroke around its text, with no fill.
    const bool light = theme_is_light();
    const ImU32 stroke = light ? IM_COL32(215, 205, 245, 255) : IM_COL32(74, 63, 107, 255);
    const ImU32 badge_text = light ? light_badge.colour : badge.colour;
    // The badge is found by its colour, which no other run of the row has in the same theme.
    const auto badge_run =
        std::find_if(runs.begin(), runs.end(), [&](const testing::TextRun& r) { return r.colour == badge_text; });
    ASSERT_NE(badge_run, runs.end());
    std::optional<ImRect> frame_box;
    const testing::Primitives primitives = testing::read_primitives(drawn);
    // Joins the stroke's segments into one box. It starts from the first point found, since an
    // empty ImRect would stretch the box to the corner of the screen. Segments of the same colour
    // outside the bar are skipped.
    for (const testing::Segment& segment : primitives.segments_of(stroke)) {
      if (!bar.Contains(segment.a)) continue;
      if (!frame_box) frame_box = ImRect(segment.a, segment.a);
      frame_box->Add(segment.a);
      frame_box->Add(segment.b);
    }
    ASSERT_TRUE(frame_box) << "the badge's stroke";
    // The box found has to surround the badge's text; otherwise the stroke belongs to something
    // else in the bar.
    EXPECT_TRUE(frame_box->Contains(badge_run->rect));
    // Margins of 6 beside the text's box; the ink starts a little inside it.
    EXPECT_GT(badge_run->rect.Min.x - frame_box->Min.x, 4.0f);
    EXPECT_GT(frame_box->Max.x - badge_run->rect.Max.x, 4.0f);
    // Goes by the centre of each fill, so a large shape that merely passes behind the badge, with
    // its centre elsewhere, is not counted.
    for (const testing::Fill& fill : primitives.fills)
      EXPECT_FALSE(frame_box->Contains(fill.centre())) << "the badge has no fill";
  }
  apply_theme(gui_, false);
}

TEST(ShadowStatsTooltip, ListsEveryCountInItsLine) {
  ShadowStats s;
  // Apart from the time and the memory each field gets its own number from 1 to 18, so two swapped
  // counts would show in the text.
  s.lights = 1, s.casters = 2, s.volumes = 3, s.cached = 4, s.regenerated = 5, s.triangles = 6, s.draw_calls = 7;
  // 3 * 1048576 + 524288 bytes are three and a half times 1048576, shown as 3.5 MB; a megabyte of
  // 1000000 bytes would give 3.7.
  s.dispatches = 8, s.gpu_ms = 1.5f, s.memory_bytes = 3 * 1048576 + 524288;
  s.culled_layer = 9, s.culled_range = 10, s.culled_distance = 11, s.culled_frustum = 12, s.culled_small = 13;
  s.fallback_transparent = 14, s.fallback_alpha_tested = 15, s.fallback_budget = 16, s.fallback_invalid = 17;
  s.over_light_budget = 18;
  // The time has three decimals here and two in the status bar. \xC2\xB7 is the middle dot in
  // UTF-8.
  EXPECT_EQ(shadow_stats_tooltip(s),
            "Volume shadows (main view)\n"
            "1 lights, 2 casters\n"
            "3 volumes (4 cached, 5 regenerated)\n"
            "6 triangles, 7 draw calls, 8 dispatches\n"
            "GPU 1.500 ms \xC2\xB7 3.5 MB\n"
            "Culled: 9 layer, 10 range, 11 distance, 12 frustum, 13 small\n"
            "Fallbacks: 14 transparent, 15 alpha-tested, 16 budget, 17 invalid, 18 over light budget");
}

}  // namespace
}  // namespace zem_editor
