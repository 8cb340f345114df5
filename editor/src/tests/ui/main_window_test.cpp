/*
 * Drives the editor's whole main window headlessly, frame by frame, and checks what it draws and
 * how it changes the editor state, the shell state and the view record. Every fixture frame hands
 * the same long-lived objects to build_main_ui, so a change made between two frames takes effect
 * in the next one. Drawn widgets are found by the marks of the last frame, so a test has to draw
 * before it looks for a mark. Where a change needs more than one frame to settle, as with tooltips
 * and the sliding dock, the tests draw several.
 */
#include "zem_editor/ui/main_window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_shell/view_menu.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const ImVec2 kScreen{1280.0f, 800.0f};

// The main window over an editor state, driven frame by frame with a clock
// the test sets.
class MainWindow : public testing::ProjectFixture {
protected:
  MainWindow() { install_fonts(gui); }

  // The dropped paths belong to this one frame; a call without an argument drops nothing. Drawing
  // does not advance now, so a test that needs time to pass has to move it by hand.
  void frame(std::vector<std::string> dropped = {}) {
    zem_gui::run_frame(gui, kScreen, [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, std::move(dropped)});
    });
  }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  // The click draws its own frames, so the widget has already reacted when this returns.
  // ASSERT_TRUE leaves only this helper when the mark is missing; the calling test is marked as
  // failed but runs on.
  void click(std::string_view name) {
    ASSERT_TRUE(zem_gui::click_mark(gui, name, [&] { frame(); })) << name;
  }
  // Whether the floating notice was drawn in the last frame.
  bool notice_shown() {
    // FindWindowByName looks in ImGui's current context, so this window's context has to be made
    // current first.
    zem_gui::ContextScope scope(gui);
    const ImGuiWindow* window = ImGui::FindWindowByName("notice");
    // ImGui keeps a window's record after the window is no longer submitted, so finding it is not
    // enough; Active tells whether the last frame drew it.
    return window && window->Active;
  }
  // No status at all reads as an empty string, so a test can compare texts without unwrapping the
  // optional.
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  // Toggles a panel through its row, by the row's mark.
  void toggle(std::string_view mark) {
    // The context is made for this one call but is lent the same ui, shell and view record that
    // frame() draws from, so the toggle shows in the next frame.
    EditorContext ctx(editor_registry(), state_);
    lend_ui(ctx, ui);
    ctx.lend_state(shell);
    ctx.lend_state(view_record);
    const PanelSpec* panel = ctx.registry().find_panel(mark);
    ASSERT_TRUE(panel) << mark;
    ctx.toggle(*panel);
  }

  zem_gui::Context gui;
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
  // Whether the view record shows the panel of this mark.
  bool& shown(std::string_view mark) { return panel_shown(view_record, *editor_registry().find_panel(mark)); }
  // Starts at the real time and then moves only when a test assigns it, which makes the age of a
  // notice exact.
  MonotonicTime now = std::chrono::steady_clock::now();
};

// A tooltip is a card of its own, with the theme's padding and border, in
// panels and in the views' floating rows alike.
TEST_F(MainWindow, TooltipsKeepTheirPaddingAndBorderWhereverTheyOpen) {
  open();
  for (const char* mark : {"header_save", "toggle_volumes"}) {
    SCOPED_TRACE(mark);
    frame();
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id(mark));
    ASSERT_NE(it, gui.marks().end());
    gui.pointer_moved(it->second.GetCenter());
    // ImGui keeps a newly opened auto-sized window hidden for a frame while it measures the
    // contents. One frame after the move is therefore too early, and the second shows the tooltip
    // at its proper size.
    frame();
    frame();
    // The tooltip is found by its flag rather than by a name. Inactive and hidden windows are
    // passed over, since they may be left from an earlier frame or not yet have their final size.
    const ImGuiWindow* tip = nullptr;
    for (const ImGuiWindow* w : gui.raw()->Windows)
      if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Tooltip)) tip = w;
    ASSERT_NE(tip, nullptr);
    // Read between frames, when no style pushed during drawing is left on the stack, so these are
    // the theme's base values.
    const ImGuiStyle& style = gui.raw()->Style;
    EXPECT_EQ(tip->WindowPadding.x, style.WindowPadding.x);
    EXPECT_EQ(tip->WindowPadding.y, style.WindowPadding.y);
    EXPECT_EQ(tip->WindowBorderSize, style.PopupBorderSize);
    // The height has to hold the contents and the padding above and below them: 20 of contents
    // with a padding of 8 needs at least 36.
    EXPECT_GE(tip->Size.y, tip->ContentSize.y + 2.0f * style.WindowPadding.y);
    // Parks the pointer in the corner, so that the next case does not begin with this case's
    // tooltip under the pointer.
    gui.pointer_moved(ImVec2(1.0f, 1.0f));
  }
}

// The guard reached through the frame: hiding the last view is refused and
// the view stays drawn with its tabs.
TEST_F(MainWindow, TheLastViewStaysWithItsTabs) {
  open();
  struct Case {
    const char* what;
    std::string_view panel;  // its row's mark
    bool refused;
  };
  const Case cases[] = {
      {"the central view alone", "view_4", true},
      {"the Console beside the central view", "view_5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.left_dock_open = false;
    shown("view_2") = false;
    shown("view_4") = true;
    // Only the second case starts with the Console open, so its toggle closes view_5 and leaves
    // view_4. The first case toggles view_4 itself while nothing else is open, which would leave
    // no view.
    state_.console_visible = c.panel == "view_5";
    state_.diagram_visible = state_.assistant_visible = false;
    // The refusal from the first case would otherwise still be set in the second, which expects an
    // empty status.
    state_.status.reset();
    toggle(c.panel);
    frame();
    EXPECT_EQ(status(), c.refused ? "Keep at least one view open." : "");
    EXPECT_TRUE(shown("view_4"));
    EXPECT_TRUE(marked("return_game_view") && marked("scene_view") && marked("open_preview"));
    EXPECT_TRUE(notice_shown() == c.refused);
  }
}

// An export that ends rebuilds the Export window's platform states, and the
// window is drawn in the main window while no popup window exists.
TEST_F(MainWindow, AnEndedExportRefreshesTheExportWindow) {
  open();
  open_linux_hook_panel(ui.feature_states.get<ExportState>().export_wizard, state_);
  // Emptied after the panel has been opened, so entries found later can only come from the rebuild
  // at the end of the export.
  ui.feature_states.get<ExportState>().export_wizard.platform_states.clear();
  // The receiver goes into running_export and the test keeps the sender, so the export counts as
  // running until the test sends a result.
  auto [sender, receiver] = zem::make_channel<zem::Result<fs::path>>();
  auto card = registry_card_of("linux");
  ASSERT_TRUE(card);
  state_.running_export = RunningExport{std::move(receiver), *card};
  frame();
  EXPECT_TRUE(ui.feature_states.get<ExportState>().export_wizard.platform_states.empty()) << "not while it runs";
  EXPECT_TRUE(marked("export_choose_folder") || marked("linux")) << "the Export window shows in the main window";
  // A failed result ends the export too: the next frame takes it from the channel, clears
  // running_export and refills the platform states.
  sender.send(zem::Result<fs::path>(std::unexpected(zem::Error("stopped"))));
  frame();
  EXPECT_FALSE(state_.running_export);
  EXPECT_EQ(ui.feature_states.get<ExportState>().export_wizard.platform_states.size(), 11u);
}

// A running game holds the keyboard only while the central view shows the
// scene; the frame that hides it, or brings the Preview in front, takes the
// keyboard back before the application reads the view record.
TEST_F(MainWindow, TheGameKeepsTheKeyboardOnlyWhileTheSceneViewShows) {
  open();
  struct Case {
    const char* what;
    bool game_view, preview;
    bool keeps;
  };
  const Case cases[] = {
      {"the scene view shown", true, false, true},
      {"the central view hidden", false, false, false},
      {"the Preview in front", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case first draws a frame with the scene in front and applies its own change
    // afterwards, so the second frame sees a transition and not a state left by the previous case.
    shown("view_4") = true;
    previews_of(ui).preview_tab = false;
    // With the Console open, hiding view_4 does not leave every view hidden, a state in which the
    // frame would show view_4 again.
    state_.console_visible = true;
    frame();
    // Set directly between the frames, so that a false value afterwards can only come from the
    // second frame.
    view_record.game_keyboard = true;
    shown("view_4") = c.game_view;
    previews_of(ui).preview_tab = c.preview;
    frame();
    EXPECT_EQ(view_record.game_keyboard, c.keeps);
    // A rectangle with no width has Min.x at or beyond Max.x, so this comparison tells whether the
    // view has an area at all.
    EXPECT_EQ(view_record.view_rect.Min.x < view_record.view_rect.Max.x, c.keeps)
        << "the view's rectangle is kept only while it shows";
  }
}

// The View menu has one entry per available panel row of the registry, in
// their order, and an entry chosen shows or hides its panel in the dock.
TEST_F(MainWindow, TheViewMenuListsThePanelRowsAndTogglesThemInTheDock) {
  open();
  state_.project->config.orvo.enabled = false;  // an unavailable panel has no entry
  // The menu gets a window of its own after the main window in the same frame. An entry chosen
  // there changes the state once the dock is already drawn, so the dock shows the change from the
  // next draw on.
  const auto draw = [&] {
    zem_gui::run_frame(gui, kScreen, [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, {}});
      ImGui::SetNextWindowPos(ImVec2(400, 200));
      ImGui::SetNextWindowSize(ImVec2(300, 300));
      ImGui::Begin("##view_menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      EditorContext ctx(editor_registry(), state_);
      lend_ui(ctx, ui);
      ctx.lend_state(shell);
      ctx.lend_state(view_record);
      ctx.set_gui(&gui);
      panel_layout_menu(ctx);
      ImGui::End();
    });
  };
  draw();
  // Used outside a frame to ask the rows whether they are available; it is lent the same state as
  // the context inside draw, so both judge alike.
  EditorContext ctx(editor_registry(), state_);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.lend_state(view_record);
  std::vector<std::string_view> listed, rows;
  for (const ViewMenuEntry& e : view_menu_entries(ctx)) listed.push_back(e.panel->mark);
  // Builds the expected list from the registry itself: a row counts if it has a title and its
  // available callback, where there is one, returns true.
  for (const PanelSpec* p : editor_registry().panels()) {
    const bool available = !p->available || p->available(ctx);
    if (!p->title.empty() && available) rows.push_back(p->mark);
    EXPECT_EQ(marked(p->mark), !p->title.empty() && available) << p->mark << " drawn as an entry";
  }
  EXPECT_EQ(listed, rows);
  // The comparison above would also hold if both lists were empty or lacked the same row; the
  // written-out list rules that out.
  EXPECT_EQ(listed, (std::vector<std::string_view>{"view_0", "view_1", "view_2", "view_3", "view_4", "view_5"}));
  EXPECT_TRUE(marked("view_default"));

  // Draws first to bring the marks up to date, then gives hover, press and release a frame each.
  // The pointer is parked in the corner afterwards, and the last draw shows the dock with the
  // change applied.
  const auto choose = [&](std::string_view mark) {
    draw();
    const auto it = gui.marks().find(zem_gui::mark_id(mark));
    ASSERT_NE(it, gui.marks().end()) << mark;
    gui.pointer_moved(it->second.GetCenter());
    draw();
    gui.pointer_button(0, true);
    draw();
    gui.pointer_button(0, false);
    draw();
    gui.pointer_moved(ImVec2(1.0f, 1.0f));
    draw();
  };
  // This mark is drawn by the Console itself, so it tells whether the panel is really in the dock,
  // which the console_visible flag alone does not.
  ASSERT_FALSE(marked("console_clear"));
  choose("view_5");
  EXPECT_TRUE(state_.console_visible);
  EXPECT_TRUE(marked("console_clear")) << "the Console shows in the dock";
  choose("view_5");
  EXPECT_FALSE(state_.console_visible);
  EXPECT_FALSE(marked("console_clear")) << "and goes again";

  // A panel of the closed left dock opens the dock on its tab.
  shell.left_dock_open = false;
  for (int i = 0; i < 30; ++i) draw();  // the dock slides shut
  ASSERT_FALSE(marked("objects_tab"));
  choose("view_1");
  // The dock draws no contents while it slides, so the tab's mark can be expected only after
  // enough frames for it to open fully.
  for (int i = 0; i < 30; ++i) draw();
  EXPECT_TRUE(shell.left_dock_open);
  EXPECT_EQ(shell.left_tab, LeftTab::Assets);
  EXPECT_TRUE(marked("assets_tab"));
}

// The flags are written directly here, past the guard that refuses a toggle, so the frame itself
// has to restore a view. It picks view_4 and leaves the other views closed.
TEST_F(MainWindow, EveryViewHiddenShowsTheGameViewNextFrame) {
  open();
  shell.left_dock_open = shown("view_2") = shown("view_4") = false;
  state_.console_visible = state_.diagram_visible = state_.assistant_visible = false;
  frame();
  EXPECT_TRUE(shown("view_4"));
  EXPECT_TRUE(marked("scene_view"));
  EXPECT_FALSE(marked("objects_tab")) << "the left dock stays closed";
}

TEST_F(MainWindow, TheNoticeShowsForFourSecondsThenGoes) {
  open();
  set_status_text(state_, "Saved");
  // Each case places now relative to this stamp and not to the case before, so the times do not
  // add up.
  const MonotonicTime set_at = state_.status->set_at;
  struct Case {
    std::chrono::duration<double> after;
    bool shown;
  };
  const Case cases[] = {
      {-5s, true},  // a clock running backwards: no time passed
      {0s, true},
      {4s, true},
      {std::chrono::duration<double>(4.001), false},
  };
  // The limit is inclusive: 4 seconds still shows and 4.001 does not. The expired case has to stay
  // last, because its frame removes the status and a case after it would have nothing to show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after.count());
    // The cases hold seconds as a double, which does not convert to the clock's integer ticks by
    // itself, so the cast has to be explicit.
    now = set_at + std::chrono::duration_cast<MonotonicTime::duration>(c.after);
    (void)gui.take_repaint();
    frame();
    EXPECT_EQ(notice_shown(), c.shown);
    EXPECT_EQ(state_.status.has_value(), c.shown);
    if (c.shown) {
      // Older requests were taken before the frame, so this one was made by the frame just drawn.
      // Without a repaint due soon, an idle window would keep showing the notice after its time is
      // up.
      const auto repaint = gui.take_repaint();
      ASSERT_TRUE(repaint);
      EXPECT_LE(*repaint, 0.25);
    }
  }
}

TEST_F(MainWindow, DroppedFilesAreImportedAndFailuresReported) {
  open();
  zem::testing::TempDir outside{"zem-drop-src"};
  const fs::path sprite = outside.path() / "hero.png";
  // Needs ImageMagick's convert command; the test stops here if the image cannot be made.
  ASSERT_TRUE(testing::run_tool("convert -size 8x8 xc:red " + testing::quoted(sprite)));
  // Never created, so importing it has to fail. It shares one drop with a valid file, which shows
  // that a failure does not undo the other import.
  const fs::path missing = outside.path() / "gone.png";
  frame({sprite.string(), missing.string()});
  EXPECT_TRUE(fs::is_regular_file(project_ / "sprites" / "hero.png"));
  // The copy on disk is not enough: the file list has to hold it too, as a path relative to the
  // project.
  EXPECT_NE(std::find(state_.files.begin(), state_.files.end(), "sprites/hero.png"), state_.files.end());
  EXPECT_NE(status().find("gone.png"), std::string::npos) << status();
}

TEST_F(MainWindow, ViewTabsLeaveThePreviewAndPlayingClosesIt) {
  open();
  state_.diagram_visible = false;
  previews_of(ui).preview_tab = true;
  // With the saved value true and the panel closed, leaving the Preview has to reopen the Diagram.
  ui.feature_states.get<DiagramState>().saved_diagram_view = true;
  frame();
  EXPECT_TRUE(marked("open_preview"));
  click("return_game_view");
  EXPECT_FALSE(previews_of(ui).preview_tab);
  EXPECT_TRUE(state_.game_camera);
  EXPECT_TRUE(state_.diagram_visible) << "the Diagram panel comes back";

  click("open_preview");
  EXPECT_TRUE(previews_of(ui).preview_tab);
  click("scene_view");
  EXPECT_FALSE(previews_of(ui).preview_tab);
  EXPECT_FALSE(state_.game_camera);

  // The click on scene_view has already left the Preview, so it is brought back for the playing
  // frame to close.
  previews_of(ui).preview_tab = true;
  state_.playing = true;
  frame();
  EXPECT_FALSE(previews_of(ui).preview_tab) << "playing leaves the Preview";
  // The disabled tab is still drawn and marked, so the click itself succeeds and only its effect
  // is missing.
  click("open_preview");
  EXPECT_FALSE(previews_of(ui).preview_tab) << "the Preview tab is disabled while playing";
  state_.playing = false;
}

TEST_F(MainWindow, LeftDockTabsShowOnlyWithBothViews) {
  open();
  frame();
  EXPECT_TRUE(marked("objects_tab") && marked("assets_tab"));
  click("assets_tab");
  EXPECT_EQ(shell.left_tab, LeftTab::Assets);
  click("objects_tab");
  EXPECT_EQ(shell.left_tab, LeftTab::Objects);
  // Hiding view_1 leaves a single view in the dock, and then neither tab is drawn.
  toggle("view_1");
  frame();
  EXPECT_FALSE(marked("objects_tab") || marked("assets_tab"));
}

// Closing the left dock slides it away over a few frames: the contents go at
// once, the central view widens step by step until the dock is gone.
TEST_F(MainWindow, TheLeftDockSlidesAwayAndBack) {
  open();
  frame();
  // The tab's left edge moves with the central view, so it measures how much room the dock still
  // takes. The at() call throws if the tab is not drawn.
  auto tab_x = [&] { return gui.marks().at(zem_gui::mark_id("scene_view")).Min.x; };
  const float docked = tab_x();
  shell.left_dock_open = false;
  frame();
  EXPECT_FALSE(marked("objects_tab")) << "no contents while sliding";
  const float sliding = tab_x();
  EXPECT_LT(sliding, docked);
  // The clock in now stands still here, so the slide advances with the frames drawn and not with
  // that time.
  for (int i = 0; i < 10; ++i) frame();
  const float gone = tab_x();
  EXPECT_LT(gone, sliding);
  // The central view gains all of the dock's width: a tab that starts at 260 has to end at 10,
  // give or take half a pixel.
  EXPECT_NEAR(docked - gone, 250.0f, 0.5f) << "the whole dock's width";
  shell.left_dock_open = true;
  frame();
  EXPECT_FALSE(marked("objects_tab"));
  EXPECT_GT(tab_x(), gone);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_NEAR(tab_x(), docked, 0.5f);
}

TEST_F(MainWindow, TheBackdropIsBrightOnlyInTheLightThemeOverABrightClearColour) {
  open();
  const auto camera = zem_gamesys::active_camera(state_.app->world);
  ASSERT_TRUE(camera);
  struct Case {
    const char* what;
    bool light, game_camera;
    glm::vec4 clear;
    bool bright;
  };
  // No channel is above 0.09, so this colour is dark by itself; a bright result for it can only
  // come from its treatment as the default.
  const glm::vec4 fallback(0.063f, 0.063f, 0.09f, 1.0f);
  // Green at 0.71 counts as bright and blue at 1.0 does not, so the channels carry unequal weight.
  // A plain mean would put both under one half, at about 0.24 and 0.33, and the largest channel
  // alone would make both bright.
  const Case cases[] = {
      {"dark theme", false, false, glm::vec4(1.0f), false},
      {"light, the game's camera", true, true, glm::vec4(1.0f), false},
      {"light, the default colour counts as white", true, false, fallback, true},
      {"light, within 0.001 of the default", true, false, fallback + glm::vec4(0.0005f, 0.0f, 0.0f, 0.0f), true},
      {"light, a dark sky", true, false, glm::vec4(0.1f, 0.1f, 0.12f, 1.0f), false},
      {"light, a green just over half", true, false, glm::vec4(0.0f, 0.71f, 0.0f, 1.0f), true},
      {"light, a blue of full strength", true, false, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apply_theme(gui, c.light);
    state_.game_camera = c.game_camera;
    state_.app->world.get_mut<zem_gamesys::Camera>(*camera)->clear_color = c.clear;
    frame();
    EXPECT_EQ(bright_backdrop(), c.bright);
  }
  apply_theme(gui, false);
  state_.game_camera = false;
}

// Without a call to open() the state has no project, and the same build function draws the start
// page.
TEST_F(MainWindow, WithoutAProjectTheStartPageShows) {
  frame();
  frame();
  EXPECT_TRUE(marked("start_new_project")) << "the start page's buttons";
}

// What the application reads around the main window's frame comes through
// the rows and the view record: whether an open document covers the running
// game's interface, the camera preview's image it hands in and the list of
// recent projects it keeps.
TEST_F(MainWindow, TheApplicationReadsTheFrameThroughTheRows) {
  struct Case {
    const char* what;
    bool playing;
    bool draft_open;
    bool draft_over_game;
  };
  const Case cases[] = {
      {"stopped, no draft", false, false, false},
      {"stopped, a draft open", false, true, false},
      {"playing, no draft", true, false, false},
      {"playing, a draft open", true, true, true},
  };
  const std::vector<fs::path> recent{"/projects/b", "/projects/a"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case moves a UI and an editor state of its own into an EditorApp; of the fixture only
    // gui takes part. The feature state has to be filled in before the move, since held is given
    // away then.
    EditorUi held = editor_ui_new(editor_registry());
    if (c.draft_open) held.feature_states.get<InterfaceState>().interface_draft = InterfaceDraft{};
    held.feature_states.get<StartState>().recent_projects = recent;
    EditorState state = new_editor_state();
    state.playing = c.playing;
    EditorApp app(std::move(state), main_window_interface(std::move(held), ShellState{}), nullptr, StartupOptions{},
                  std::nullopt);
    // No texture is loaded for this id; a non-zero value is enough to recognise it again in the
    // view record.
    app.figures.preview_texture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    zem_gui::run_frame(gui, kScreen, [&] { app.ui->build_main_ui(gui, app); });
    EXPECT_EQ(app.views.draft_over_game, c.draft_over_game);
    EXPECT_EQ(app.view_record().camera_preview.image, app.figures.preview_texture);
    // The list comes back as a pointer, so it is checked for null before the comparison reads it.
    const std::vector<fs::path>* listed = app.ui->recent_projects();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, recent);
  }
}

}  // namespace
}  // namespace zem_editor
