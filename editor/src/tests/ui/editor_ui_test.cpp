/*
 * Checks the editor's starting UI state, the rules for showing and hiding panels, the label store
 * and the font list merge. The panel tests find a panel by its mark in the registry and toggle it
 * through an EditorContext that borrows the test's own records, then read those records back. A
 * panel's flag may live in the view record or the editor state, while the dock and its tab live in
 * the shell, so one flat Flags value gathers them for comparison. The label and font tests need
 * none of this and stand alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

// The View menu's panels by the marks of their rows.
constexpr std::string_view kObjects = "view_0", kAssets = "view_1", kInspector = "view_2", kDiagram = "view_3",
                           kGameView = "view_4", kConsole = "view_5", kAssistant = "view_6";

// Whether the view record shows the panel of this mark.
bool shown(const ViewRecord& view, std::string_view mark) {
  // The mark must belong to a registered panel: the result of the lookup is dereferenced without a
  // check.
  return panel_shown(view, *editor_registry().find_panel(mark));
}
// Returns the flag itself, so that apply can assign through the call.
bool& shown(ViewRecord& view, std::string_view mark) { return panel_shown(view, *editor_registry().find_panel(mark)); }

TEST(EditorUi, StartsWithTheDefaultPanelsAndNothingOpen) {
  EditorUi ui = editor_ui_new(editor_registry());
  const ShellState shell;
  const ViewRecord view_record;
  EXPECT_TRUE(shell.left_dock_open && shown(view_record, kObjects) && shown(view_record, kAssets) &&
              shown(view_record, kInspector) && shown(view_record, kGameView));
  EXPECT_EQ(shell.left_tab, LeftTab::Objects);
  EXPECT_FALSE(previews_of(ui).preview_tab || shell.popup_windows_open || shell.show_shortcuts ||
               view_record.game_keyboard);
  const AssetsState& assets = ui.feature_states.get<AssetsState>();
  EXPECT_FALSE(shell.new_project_state || assets.new_asset_name || assets.delete_path ||
               ui.feature_states.get<DiagramState>().saved_diagram_view);
  // A rectangle counts as empty by its width alone, when Min.x is not below Max.x.
  EXPECT_FALSE(view_record.view_rect.Min.x < view_record.view_rect.Max.x) << "the empty rectangle";
  EXPECT_TRUE(ui.feature_states.get<StartState>().recent_projects.empty());
  EXPECT_EQ(assets.console_errors_seen, 0u);
  const Figures figures;
  EXPECT_EQ(figures.gpu_name, "");
  EXPECT_FALSE(figures.shadow_stats);
  EXPECT_TRUE(ui.actions.empty());
  // The action kinds keep their order.
  EXPECT_EQ(UiAction(CreateProject{}).index(), 1u);
  // The index is the place among the action's alternatives, counted from 0, so adding one ahead of
  // these shifts the numbers.
  EXPECT_EQ(UiAction(SwitchProject{}).index(), 4u);
  EXPECT_EQ(UiAction(SaveTheme{}).index(), 7u);
}

// The flags the guard counts, set before and expected after one toggle.
struct Flags {
  // The cases below fill these by position, so their order matters. Flags{true, true, true, false,
  // true} hides only the Inspector and leaves the last three panels off and the tab on Objects.
  bool dock = true, objects = true, assets = true, inspector = true, game = true;
  bool console = false, diagram = false, assistant = false;
  LeftTab tab = LeftTab::Objects;
  // Compares the tab as well as the flags, so a toggle that also changes something unrelated fails
  // its case.
  friend bool operator==(const Flags&, const Flags&) = default;
};

// Lets a failed comparison print both values by name. The tab needs the cast because a scoped enum
// has no stream output of its own.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "dock " << f.dock << " objects " << f.objects << " assets " << f.assets << " inspector " << f.inspector
             << " game " << f.game << " console " << f.console << " diagram " << f.diagram << " assistant "
             << f.assistant << " tab " << static_cast<int>(f.tab);
}

// Spreads one Flags value over the three records that hold it: dock and tab in the shell, four
// panels in the view record, three in the editor state.
void apply(ViewRecord& view, ShellState& shell, EditorState& state, const Flags& f) {
  shell.left_dock_open = f.dock;
  shown(view, kObjects) = f.objects;
  shown(view, kAssets) = f.assets;
  shown(view, kInspector) = f.inspector;
  shown(view, kGameView) = f.game;
  shell.left_tab = f.tab;
  state.console_visible = f.console;
  state.diagram_visible = f.diagram;
  state.assistant_visible = f.assistant;
}

// The reverse of apply. The values are listed in the order of the members of Flags, with the tab
// last.
Flags read(const ViewRecord& view, const ShellState& shell, const EditorState& state) {
  return {shell.left_dock_open,    shown(view, kObjects),   shown(view, kAssets),
          shown(view, kInspector), shown(view, kGameView),  state.console_visible,
          state.diagram_visible,   state.assistant_visible, shell.left_tab};
}

// Toggles a panel through its row of the program's registry, as the View
// menu, the palette and the key commands do.
void toggle(EditorUi& ui, ShellState& shell, ViewRecord& view, EditorState& state, std::string_view mark) {
  EditorContext ctx(editor_registry(), state);
  // The context borrows the caller's objects, so what the toggle changes can be read from them
  // after this context is gone.
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.lend_state(view);
  const PanelSpec* panel = ctx.registry().find_panel(mark);
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(panel) << mark;
  ctx.toggle(*panel);
}

TEST(EditorUi, TogglePanelKeepsOneViewOpen) {
  constexpr Flags kDefault{};
  // The Objects and Assets flags are set, but the dock that holds them is closed, so the Inspector
  // is the only view that counts.
  constexpr Flags kOnlyInspector{false, true, true, true, false};
  constexpr Flags kOnlyGame{true, false, false, false, true};
  constexpr Flags kOnlyAssistant{false, false, false, false, false, false, false, true};
  struct Case {
    const char* what;
    Flags before;
    std::string_view kind;   // the panel's mark
    // Takes effect only together with project; without one, no config is built and the assistant
    // is available.
    bool assistant_enabled;  // the project's assistant section
    bool project;
    Flags after;
    // A refusal leaves the flags alone and sets a status message. Toggling an unavailable
    // assistant also changes nothing, but it stays silent, so its rows have false here.
    bool refused;
  };
  // Two rows start from the same flags, with the dock closed and the Game view and the assistant
  // on. With the assistant disabled in the project, the Game view is the last view and its toggle
  // is refused; with it enabled, the assistant counts and the Game view hides.
  const Case cases[] = {
      {"hide the Inspector", kDefault, kInspector, true, false, Flags{true, true, true, false, true}, false},
      {"the last view stays; the closed dock's tabs do not count", kOnlyInspector, kInspector, true, false,
       kOnlyInspector, true},
      {"the last view is the central one", kOnlyGame, kGameView, true, false, kOnlyGame, true},
      {"Objects opens the closed dock on its tab", Flags{false, false, false, true, false}, kObjects, true, false,
       Flags{true, true, false, true, false, false, false, false, LeftTab::Objects}, false},
      {"Assets opens the closed dock with only the flags it had",
       Flags{false, true, false, true, false, false, false, false, LeftTab::Objects}, kAssets, true, false,
       Flags{true, true, true, true, false, false, false, false, LeftTab::Assets}, false},
      {"showing Assets in the open dock selects its tab", Flags{true, true, false, true, true}, kAssets, true, false,
       Flags{true, true, true, true, true, false, false, false, LeftTab::Assets}, false},
      {"hiding Objects keeps the tab", kDefault, kObjects, true, false, Flags{true, false, true, true, true}, false},
      {"show the Console", kOnlyGame, kConsole, true, false, Flags{true, false, false, false, true, true}, false},
      {"the assistant shows without a project", kDefault, kAssistant, false, false,
       Flags{true, true, true, true, true, false, false, true}, false},
      {"the assistant does nothing while unavailable", kDefault, kAssistant, false, true, kDefault, false},
      {"nor when its flag is set", Flags{true, true, true, true, true, false, false, true}, kAssistant, false, true,
       Flags{true, true, true, true, true, false, false, true}, false},
      {"an unavailable assistant is not a view", Flags{false, true, true, false, true, false, false, true}, kGameView,
       false, true, Flags{false, true, true, false, true, false, false, true}, true},
      {"an available assistant counts", Flags{false, true, true, false, true, false, false, true}, kGameView, true,
       true, Flags{false, true, true, false, false, false, false, true}, false},
      {"the last view may be the assistant", kOnlyAssistant, kAssistant, true, true, kOnlyAssistant, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorState state = new_editor_state();
    if (c.project) {
      zem_resource::ProjectConfig config;
      config.orvo.enabled = c.assistant_enabled;
      state.project = zem_resource::Project{zem_resource::Resources("/nowhere"), config};
    }
    EditorUi ui = editor_ui_new(editor_registry());
    ShellState shell;
    ViewRecord view;
    apply(view, shell, state, c.before);
    toggle(ui, shell, view, state, c.kind);
    EXPECT_EQ(read(view, shell, state), c.after);
    if (c.refused) {
      // Must come before the text is read, since the status may be unset. A failure here ends the
      // whole test, not just this case.
      ASSERT_TRUE(state.status);
      EXPECT_EQ(state.status->text, "Keep at least one view open.");
    } else {
      // The streamed text is evaluated only on failure, which is when the status is set.
      EXPECT_FALSE(state.status) << state.status->text;
    }
    // The input asks for focus only when this toggle turned the assistant on. Of the rows above,
    // just the one without a project does that.
    EXPECT_EQ(ui.feature_states.get<AssistantState>().focus_input,
              c.kind == kAssistant && !c.before.assistant && c.after.assistant);
  }
}

TEST(EditorUi, HidingTheCentralViewStopsTheGameKeyboard) {
  EditorState state = new_editor_state();
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
  view_record.view_rect = ImRect(10, 20, 300, 200);
  view_record.view_pixel_size = {290, 180};
  view_record.camera_preview.request = zem_ecs::Entity{3, 1};
  view_record.camera_preview.pixel_size = {180, 101};
  view_record.game_keyboard = true;
  toggle(ui, shell, view_record, state, kConsole);  // the view stays: nothing is reset
  EXPECT_TRUE(view_record.camera_preview.request);
  EXPECT_TRUE(view_record.game_keyboard);
  EXPECT_EQ(view_record.view_pixel_size[0], 290u);
  toggle(ui, shell, view_record, state, kGameView);
  EXPECT_FALSE(shown(view_record, kGameView));
  // Hiding the central view drops the camera preview's request and size at once, so no preview is
  // asked for a view that is gone.
  EXPECT_FALSE(view_record.camera_preview.request);
  EXPECT_EQ(view_record.camera_preview.pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_TRUE(view_record.game_keyboard) << "the view record is the main window's to reset";

  // The view record goes with the rest once the main window finds no
  // central view.
  view_record.view_rect = ImRect(10, 20, 300, 200);
  // Filled in again, so that the checks after the reset see values cleared by that call and not by
  // the earlier toggle.
  view_record.view_pixel_size = {290, 180};
  view_record.game_keyboard = true;
  view_record.camera_preview.request = zem_ecs::Entity{3, 1};
  reset_hidden_view(view_record);
  EXPECT_FALSE(view_record.game_keyboard);
  EXPECT_FALSE(view_record.camera_preview.request);
  EXPECT_EQ(view_record.view_pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_FALSE(view_record.view_rect.Min.x < view_record.view_rect.Max.x);
}

TEST(EditorUi, InternLabelSharesOneLastingCopy) {
  std::string_view a = intern_label(std::string("volume_shape_box"));
  std::string_view b = intern_label(std::string("volume_shape_box"));
  // Both argument strings are temporaries that are gone by now, so equal pointers mean one stored
  // copy.
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a, "volume_shape_box");
  EXPECT_EQ(a.data()[a.size()], '\0') << "usable as a GUI id";
  // Many labels from several threads at once: each stays readable.
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread appends only to its own inner vector, so the test
  // itself needs no lock.
  std::vector<std::vector<std::string_view>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &seen] {
      // The four threads intern the same 500 labels, so they compete to be the first to store each
      // one.
      for (int k = 0; k < 500; ++k) seen[t].push_back(intern_label("fx_" + std::to_string(k) + "_on"));
    });
  for (auto& th : threads) th.join();
  for (int k = 0; k < 500; ++k) {
    EXPECT_EQ(seen[0][k], "fx_" + std::to_string(k) + "_on");
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t][k].data(), seen[0][k].data());
  }
  // The first view still reads correctly after 500 more labels, so growth of the store must not
  // move or free earlier text.
  EXPECT_EQ(a, "volume_shape_box");
}

TEST(EditorUi, AddFontKeepsOneOfEachNeighbouringPair) {
  using V = std::vector<std::string>;
  // The new name goes first, then the first list, then the second: Inter, A, B, B, C, where the
  // neighbouring B's become one.
  EXPECT_EQ(add_font({"A", "B"}, {"B", "C"}, "Inter"), (V{"Inter", "A", "B", "C"}));
  EXPECT_EQ(add_font({"Inter", "X"}, {}, "Inter"), (V{"Inter", "X"}));
  EXPECT_EQ(add_font({"A"}, {"C", "A"}, "Mono"), (V{"Mono", "A", "C", "A"})) << "only neighbours merge";
  EXPECT_EQ(add_font({}, {}, "Inter"), (V{"Inter"}));
}

}  // namespace
}  // namespace zem_editor
