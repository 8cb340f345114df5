#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

TEST(EditorUi, StartsWithTheDefaultPanelsAndNothingOpen) {
  EditorUi ui = editor_ui_new({"/home/a/Game", "/home/a/Other"});
  ViewRecord view_record;
  EXPECT_TRUE(ui.left_dock_open && ui.show_objects && ui.show_assets && ui.show_inspector && ui.show_game_view);
  EXPECT_EQ(ui.left_tab, 0);
  EXPECT_FALSE(ui.preview_tab || ui.popup_windows_open || ui.show_shortcuts || view_record.game_keyboard);
  EXPECT_FALSE(ui.new_project_state || ui.new_asset_name || ui.delete_path || ui.saved_diagram_view);
  EXPECT_FALSE(view_record.view_rect.Min.x < view_record.view_rect.Max.x) << "the empty rectangle";
  EXPECT_EQ(ui.recent_projects, (std::vector<std::filesystem::path>{"/home/a/Game", "/home/a/Other"}));
  const Figures figures;
  EXPECT_EQ(figures.gpu_name, "");
  EXPECT_FALSE(figures.shadow_stats);
  EXPECT_TRUE(ui.actions.empty());
  // The action kinds keep their order.
  EXPECT_EQ(UiAction(CreateProject{}).index(), 1u);
  EXPECT_EQ(UiAction(SwitchProject{}).index(), 4u);
  EXPECT_EQ(UiAction(SaveTheme{}).index(), 7u);
}

// The flags the guard counts, set before and expected after one toggle.
struct Flags {
  bool dock = true, objects = true, assets = true, inspector = true, game = true;
  bool console = false, diagram = false, assistant = false;
  std::uint8_t tab = 0;
  friend bool operator==(const Flags&, const Flags&) = default;
};

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "dock " << f.dock << " objects " << f.objects << " assets " << f.assets << " inspector " << f.inspector
             << " game " << f.game << " console " << f.console << " diagram " << f.diagram << " assistant "
             << f.assistant << " tab " << int{f.tab};
}

void apply(EditorUi& ui, EditorState& state, const Flags& f) {
  ui.left_dock_open = f.dock;
  ui.show_objects = f.objects;
  ui.show_assets = f.assets;
  ui.show_inspector = f.inspector;
  ui.show_game_view = f.game;
  ui.left_tab = f.tab;
  state.console_visible = f.console;
  state.diagram_visible = f.diagram;
  state.assistant_visible = f.assistant;
}

Flags read(const EditorUi& ui, const EditorState& state) {
  return {ui.left_dock_open,     ui.show_objects,       ui.show_assets,          ui.show_inspector, ui.show_game_view,
          state.console_visible, state.diagram_visible, state.assistant_visible, ui.left_tab};
}

TEST(EditorUi, TogglePanelKeepsOneViewOpen) {
  constexpr Flags kDefault{};
  constexpr Flags kOnlyInspector{false, true, true, true, false};
  constexpr Flags kOnlyGame{true, false, false, false, true};
  constexpr Flags kOnlyAssistant{false, false, false, false, false, false, false, true};
  struct Case {
    const char* what;
    Flags before;
    PanelKind kind;
    bool assistant_enabled;  // the project's assistant section
    bool project;
    Flags after;
    bool refused;
  };
  const Case cases[] = {
      {"hide the Inspector", kDefault, PanelKind::Inspector, true, false, Flags{true, true, true, false, true}, false},
      {"the last view stays; the closed dock's tabs do not count", kOnlyInspector, PanelKind::Inspector, true, false,
       kOnlyInspector, true},
      {"the last view is the central one", kOnlyGame, PanelKind::GameView, true, false, kOnlyGame, true},
      {"Objects opens the closed dock on its tab", Flags{false, false, false, true, false}, PanelKind::Objects, true,
       false, Flags{true, true, false, true, false, false, false, false, 0}, false},
      {"Assets opens the closed dock with only the flags it had",
       Flags{false, true, false, true, false, false, false, false, 0}, PanelKind::Assets, true, false,
       Flags{true, true, true, true, false, false, false, false, 1}, false},
      {"showing Assets in the open dock selects its tab", Flags{true, true, false, true, true}, PanelKind::Assets, true,
       false, Flags{true, true, true, true, true, false, false, false, 1}, false},
      {"hiding Objects keeps the tab", kDefault, PanelKind::Objects, true, false, Flags{true, false, true, true, true},
       false},
      {"show the Console", kOnlyGame, PanelKind::Console, true, false, Flags{true, false, false, false, true, true},
       false},
      {"the assistant shows without a project", kDefault, PanelKind::Assistant, false, false,
       Flags{true, true, true, true, true, false, false, true}, false},
      {"the assistant does nothing while unavailable", kDefault, PanelKind::Assistant, false, true, kDefault, false},
      {"nor when its flag is set", Flags{true, true, true, true, true, false, false, true}, PanelKind::Assistant, false,
       true, Flags{true, true, true, true, true, false, false, true}, false},
      {"an unavailable assistant is not a view", Flags{false, true, true, false, true, false, false, true},
       PanelKind::GameView, false, true, Flags{false, true, true, false, true, false, false, true}, true},
      {"an available assistant counts", Flags{false, true, true, false, true, false, false, true}, PanelKind::GameView,
       true, true, Flags{false, true, true, false, false, false, false, true}, false},
      {"the last view may be the assistant", kOnlyAssistant, PanelKind::Assistant, true, true, kOnlyAssistant, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorState state = new_editor_state();
    if (c.project) {
      zem_resource::ProjectConfig config;
      config.orvo.enabled = c.assistant_enabled;
      state.project = zem_resource::Project{zem_resource::Resources("/nowhere"), config};
    }
    EditorUi ui = editor_ui_new({});
    apply(ui, state, c.before);
    toggle_panel(ui, state, c.kind);
    EXPECT_EQ(read(ui, state), c.after);
    if (c.refused) {
      ASSERT_TRUE(state.status);
      EXPECT_EQ(state.status->text, "Keep at least one view open.");
    } else {
      EXPECT_FALSE(state.status) << state.status->text;
    }
    EXPECT_EQ(ui.assistant_focus_input, c.kind == PanelKind::Assistant && !c.before.assistant && c.after.assistant);
  }
}

TEST(EditorUi, HidingTheCentralViewStopsTheGameKeyboard) {
  EditorState state = new_editor_state();
  EditorUi ui = editor_ui_new({});
  ui.camera_preview_request = zem_ecs::Entity{3, 1};
  ui.camera_preview_pixel_size = {180, 101};
  toggle_panel(ui, state, PanelKind::Console);  // the view stays: nothing is reset
  EXPECT_TRUE(ui.camera_preview_request);
  toggle_panel(ui, state, PanelKind::GameView);
  EXPECT_FALSE(ui.show_game_view);
  EXPECT_FALSE(ui.camera_preview_request);
  EXPECT_EQ(ui.camera_preview_pixel_size, (std::array<std::uint32_t, 2>{0, 0}));

  // The view record goes with the rest once the main window finds no
  // central view.
  ViewRecord view_record;
  view_record.view_rect = ImRect(10, 20, 300, 200);
  view_record.view_pixel_size = {290, 180};
  view_record.game_keyboard = true;
  ui.camera_preview_request = zem_ecs::Entity{3, 1};
  reset_hidden_view(ui, view_record);
  EXPECT_FALSE(view_record.game_keyboard);
  EXPECT_FALSE(ui.camera_preview_request);
  EXPECT_EQ(view_record.view_pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_FALSE(view_record.view_rect.Min.x < view_record.view_rect.Max.x);
}

TEST(EditorUi, InternLabelSharesOneLastingCopy) {
  std::string_view a = intern_label(std::string("volume_shape_box"));
  std::string_view b = intern_label(std::string("volume_shape_box"));
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a, "volume_shape_box");
  EXPECT_EQ(a.data()[a.size()], '\0') << "usable as a GUI id";
  // Many labels from several threads at once: each stays readable.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string_view>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &seen] {
      for (int k = 0; k < 500; ++k) seen[t].push_back(intern_label("fx_" + std::to_string(k) + "_on"));
    });
  for (auto& th : threads) th.join();
  for (int k = 0; k < 500; ++k) {
    EXPECT_EQ(seen[0][k], "fx_" + std::to_string(k) + "_on");
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t][k].data(), seen[0][k].data());
  }
  EXPECT_EQ(a, "volume_shape_box");
}

TEST(EditorUi, AddFontKeepsOneOfEachNeighbouringPair) {
  using V = std::vector<std::string>;
  EXPECT_EQ(add_font({"A", "B"}, {"B", "C"}, "Inter"), (V{"Inter", "A", "B", "C"}));
  EXPECT_EQ(add_font({"Inter", "X"}, {}, "Inter"), (V{"Inter", "X"}));
  EXPECT_EQ(add_font({"A"}, {"C", "A"}, "Mono"), (V{"Mono", "A", "C", "A"})) << "only neighbours merge";
  EXPECT_EQ(add_font({}, {}, "Inter"), (V{"Inter"}));
}

}  // namespace
}  // namespace zem_editor
