/*
 * Builds the menu of panels and puts the default layout back. The entries are worked out as plain
 * data first and then drawn, and a chosen entry is toggled through the editor context, which holds
 * what is shown. Restoring works from the registry alone: the panels' flags, then the panel in
 * front of each slot, then the remembered sizes.
 */
#include "zem_editor_shell/view_menu.hpp"

#include <string>

#include <imgui.h>

#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

std::vector<ViewMenuEntry> view_menu_entries(EditorContext& ctx) {
  const bool several = ctx.shown_views() > 1;
  std::vector<ViewMenuEntry> entries;
  for (const PanelSpec* p : ctx.registry().panels()) {
    if (p->title.empty() || (p->available && !p->available(ctx))) continue;
    const bool ticked = ctx.shown(*p);
    // A ticked entry is enabled only while another view is shown too, so the last one cannot be
    // closed from the menu. Unticked entries stay enabled.
    entries.push_back({p, p->menu_title ? p->menu_title(ctx) : p->title, ticked, !ticked || several});
  }
  return entries;
}

void panel_layout_menu(EditorContext& ctx) {
  // The list is complete before the first entry is drawn, so a toggle in the loop does not change
  // the entries still to come this frame.
  for (const ViewMenuEntry& entry : view_menu_entries(ctx)) {
    // MenuItem flips the bool it is given, so it gets a copy; the real change is left to toggle.
    bool ticked = entry.ticked;
    const std::string text(entry.label);
    const bool chosen = ImGui::MenuItem(text.c_str(), nullptr, &ticked, entry.enabled);
    mark_last_item(entry.panel->mark);
    if (chosen) ctx.toggle(*entry.panel);
  }
  ImGui::Separator();
  const bool chosen = ImGui::MenuItem("Default");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Restore the default panel layout");
  mark_last_item("view_default");
  if (chosen) restore_default_layout(ctx);
}

std::vector<std::string_view> remembered_panels(const FeatureRegistry& registry) {
  std::vector<std::string_view> ids(kSideDocks.begin(), kSideDocks.end());
  for (const PanelSpec* p : registry.panels()) {
    // Panels in other slots add no id of their own; the side docks are already in the list.
    if (!p->title.empty() && (p->slot == PanelSlot::Bottom || p->slot == PanelSlot::Centre)) ids.push_back(p->dock);
  }
  return ids;
}

void restore_default_layout(EditorContext& ctx) {
  const FeatureRegistry& registry = ctx.registry();
  for (const PanelSpec* p : registry.panels()) {
    // Writes the flag directly instead of toggling, so the result does not depend on what was
    // shown before.
    if (!p->title.empty()) ctx.shown_flag(*p) = p->shown_by_default;
  }
  // A slot that opens as a whole opens on its first panel.
  for (const SlotSpec* slot : registry.slots()) {
    for (const PanelSpec* p : registry.panels()) {
      if (p->slot != slot->slot) continue;
      slot->bring_forward(ctx, *p);
      break;
    }
  }
  for (std::string_view id : remembered_panels(registry))
    zem_gui::forget_panel_size(ctx.gui(), std::string(id).c_str());
}

}  // namespace zem_editor
