#include "zem_editor/ui/editor_ui.hpp"

#include <memory>
#include <mutex>
#include <unordered_set>

namespace zem_editor {

EditorUi editor_ui_new(std::vector<std::filesystem::path> recent_projects) {
  EditorUi ui;
  ui.recent_projects = std::move(recent_projects);
  return ui;
}

bool assistant_available(const EditorState& state) { return !state.project || state.project->config.orvo.enabled; }

int visible_view_count(const EditorUi& ui, const EditorState& state) {
  int count = int{ui.show_game_view} + int{state.console_visible} + int{state.diagram_visible} + int{ui.show_inspector};
  if (assistant_available(state)) count += int{state.assistant_visible};
  if (ui.left_dock_open) count += int{ui.show_objects} + int{ui.show_assets};
  return count;
}

void reset_hidden_view(EditorUi& ui, ViewRecord& view) {
  reset_view(view);
  ui.camera_preview_request.reset();
  ui.camera_preview_pixel_size = {0, 0};
}

namespace {

// The panel's own visibility flag (const or not, after its records).
template <typename Ui, typename State>
auto& panel_flag(Ui& ui, State& state, PanelKind kind) {
  switch (kind) {
    case PanelKind::Objects:
      return ui.show_objects;
    case PanelKind::Assets:
      return ui.show_assets;
    case PanelKind::Inspector:
      return ui.show_inspector;
    case PanelKind::Diagram:
      return state.diagram_visible;
    case PanelKind::GameView:
      return ui.show_game_view;
    case PanelKind::Console:
      return state.console_visible;
    case PanelKind::Assistant:
      break;
  }
  return state.assistant_visible;
}

void show_left_tab(EditorUi& ui, PanelKind kind) {
  ui.left_dock_open = true;
  ui.left_tab = kind == PanelKind::Objects ? 0 : 1;
}

}  // namespace

bool panel_shown(const EditorUi& ui, const EditorState& state, PanelKind kind) {
  const bool left = kind == PanelKind::Objects || kind == PanelKind::Assets;
  return panel_flag(ui, state, kind) && (!left || ui.left_dock_open);
}

void toggle_panel(EditorUi& ui, EditorState& state, PanelKind kind) {
  if (kind == PanelKind::Assistant && !assistant_available(state)) return;
  bool& flag = panel_flag(ui, state, kind);
  const bool left = kind == PanelKind::Objects || kind == PanelKind::Assets;
  if (left && !ui.left_dock_open) {
    flag = true;
    show_left_tab(ui, kind);
  } else {
    // A tab of the closed left dock is not shown, whatever its flag says.
    if (flag && visible_view_count(ui, state) < 2) {
      set_status_text(state, "Keep at least one view open.");
      return;
    }
    flag = !flag;
    if (flag && kind == PanelKind::Assistant) ui.assistant_focus_input = true;
    if (flag && left) show_left_tab(ui, kind);
  }
  // The view record is the main window's to reset, once the frame shows no
  // central view.
  if (!ui.show_game_view) {
    ui.camera_preview_request.reset();
    ui.camera_preview_pixel_size = {0, 0};
  }
}

std::string_view intern_label(std::string text) {
  // The copies are never freed: widget marks keep their names for the rest
  // of the run.
  static std::mutex mutex;
  static auto* labels = new std::unordered_set<std::string>();
  std::lock_guard lock(mutex);
  return *labels->insert(std::move(text)).first;
}

std::vector<std::string> add_font(const std::vector<std::string>& primary, const std::vector<std::string>& secondary,
                                  std::string_view name) {
  std::vector<std::string> out;
  auto add = [&](std::string_view family) {
    if (out.empty() || out.back() != family) out.emplace_back(family);
  };
  add(name);
  for (const std::string& f : primary) add(f);
  for (const std::string& f : secondary) add(f);
  return out;
}

}  // namespace zem_editor
