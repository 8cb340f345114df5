// The View submenu of the project menu: a checkbox for each panel of the
// View menu the features' rows give, then "Default".
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "zem_editor_kit/context.hpp"

namespace zem_editor {

// The side docks' own ids, whose sizes "Default" forgets beside those of
// the bottom and centre panels.
inline constexpr std::array<std::string_view, 2> kSideDocks{"hierarchy", "inspector"};

// One checkbox of the View submenu as it shows now.
struct ViewMenuEntry {
  const PanelSpec* panel = nullptr;
  std::string_view label;
  bool ticked = false;
  bool enabled = true;
  friend bool operator==(const ViewMenuEntry&, const ViewMenuEntry&) = default;
};
// The View submenu's checkboxes in the panels' order; an unavailable panel
// is left out.
std::vector<ViewMenuEntry> view_menu_entries(EditorContext& ctx);
// The View submenu: a checkbox per panel, then "Default".
void panel_layout_menu(EditorContext& ctx);
// The dock ids whose remembered sizes "Default" forgets.
std::vector<std::string_view> remembered_panels(const FeatureRegistry& registry);
// Puts the panels back as a new editor shows them, sizes included.
void restore_default_layout(EditorContext& ctx);

}  // namespace zem_editor
