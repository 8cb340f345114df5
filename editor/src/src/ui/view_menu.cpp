/*
 * Builds the menu that shows and hides panels and puts the default layout back. view_menu_entries
 * works out label, tick and enabled state from the current state, and panel_layout_menu draws
 * those entries and toggles the one that was clicked.
 */
#include "zem_editor/ui/view_menu.hpp"

#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

struct PanelEntry {
  PanelKind kind;
  const char* label;
};
// The Assistant has no fixed label: view_menu_entries picks it from the project's settings, and
// leaves the entry out when no assistant is available.
constexpr PanelEntry kPanelEntries[] = {
    {PanelKind::Objects, "Objects"}, {PanelKind::Assets, "Assets"},      {PanelKind::Inspector, "Inspector"},
    {PanelKind::Diagram, "Diagram"}, {PanelKind::GameView, "Game View"}, {PanelKind::Console, "Console"},
    {PanelKind::Assistant, nullptr},
};

}  // namespace

std::vector<ViewMenuEntry> view_menu_entries(const EditorState& state, const EditorUi& ui) {
  const bool several = visible_view_count(ui, state) > 1;
  std::vector<ViewMenuEntry> entries;
  for (const PanelEntry& entry : kPanelEntries) {
    std::string_view text = entry.label ? entry.label : "";
    if (entry.kind == PanelKind::Assistant) {
      if (!assistant_available(state)) continue;
      text = !state.project || state.project->config.orvo.friendly ? "Orvo" : "Editor Assistant";
    }
    const bool ticked = panel_shown(ui, state, entry.kind);
    // With one view visible a ticked entry is disabled, so the last view can't be hidden; unticked
    // entries stay enabled.
    entries.push_back({entry.kind, text, ticked, !ticked || several});
  }
  return entries;
}

void panel_layout_menu(EditorState& state, EditorUi& ui, zem_gui::Context& context) {
  for (const ViewMenuEntry& entry : view_menu_entries(state, ui)) {
    // MenuItem flips this copy; the panel itself changes only through toggle_panel.
    bool ticked = entry.ticked;
    const std::string text(entry.label);
    const bool chosen = ImGui::MenuItem(text.c_str(), nullptr, &ticked, entry.enabled);
    mark_last_item(fmt::format("view_{}", static_cast<int>(entry.kind)));
    if (chosen) toggle_panel(ui, state, entry.kind);
  }
  ImGui::Separator();
  const bool chosen = ImGui::MenuItem("Default");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Restore the default panel layout");
  mark_last_item("view_default");
  if (chosen) restore_default_layout(state, ui, context);
}

void restore_default_layout(EditorState& state, EditorUi& ui, zem_gui::Context& context) {
  ui.left_dock_open = true;
  ui.show_objects = true;
  ui.show_assets = true;
  ui.left_tab = 0;
  ui.show_inspector = true;
  ui.show_game_view = true;
  state.diagram_visible = false;
  state.console_visible = false;
  state.assistant_visible = false;
  // Showing the panels isn't enough: a size the user dragged would survive, so the remembered ones
  // are dropped too.
  for (const char* id : kRememberedPanels) zem_gui::forget_panel_size(context, id);
}

}  // namespace zem_editor
