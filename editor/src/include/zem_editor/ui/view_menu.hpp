// The View submenu of the project menu: a checkbox for each panel of the
// dock, then "Default". It reads and sets the dock's own panel flags.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The panel ids whose sizes "Default" forgets.
inline constexpr std::array<const char*, 6> kRememberedPanels{"hierarchy", "inspector", "diagram",
                                                              "console",   "game_view", "orvo"};

// One checkbox of the View submenu as it shows now.
struct ViewMenuEntry {
  PanelKind kind;
  std::string_view label;
  bool ticked = false;
  bool enabled = true;
  friend bool operator==(const ViewMenuEntry&, const ViewMenuEntry&) = default;
};
// The View submenu's checkboxes in order; the assistant is left out while
// the open project turns it off.
std::vector<ViewMenuEntry> view_menu_entries(const EditorState& state, const EditorUi& ui);
// The View submenu: a checkbox per panel, then "Default".
void panel_layout_menu(EditorState& state, EditorUi& ui, zem_gui::Context& context);
// Puts the panels back as a new editor shows them, sizes included.
void restore_default_layout(EditorState& state, EditorUi& ui, zem_gui::Context& context);

}  // namespace zem_editor
