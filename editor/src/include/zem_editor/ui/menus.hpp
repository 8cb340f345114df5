// The main window's menus: the project menu and its View submenu, the
// header's and the Assets panel's new-item menus, the four add-object
// lists, and the start of a project file's rename. Each draws its entries
// into the menu it is given, for one frame; an entry that acts closes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The panel ids whose sizes "Default" forgets.
inline constexpr std::array<const char*, 6> kRememberedPanels{"hierarchy", "inspector", "diagram",
                                                              "console",   "game_view", "orvo"};

// The project menu: new and open project, View, project settings, Circuit
// Manager, Hook Manager, Publish, one entry per Circuit with settings, and
// up to six recent projects.
void menu_bar(zem_gui::Context& context, EditorUi& ui, EditorState& state);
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
// The header's new-item menu, without its "Object" submenu.
void header_new_menu(EditorState& state, EditorUi& ui);

// Where an add-object list is drawn, which decides what a click does.
enum class AddObjectList : std::uint8_t {
  Direct,    // the header's "Object" submenu: added at once
  Queued,    // the Objects panel's add menu: requested for after the panel
  Child,     // an object's "Add child" submenu: requested under that object
  Labelled,  // the object tree's background menu: "Add {}", requested
  Armed,     // the Scene View's menu: "Add {}", armed for a placement click
};
// The fourteen object kinds of a list; the chosen one is added at once
// (Direct), armed in `ui.placement` (Armed) or left in
// `ui.object_tree_request`.
void add_object_items(AddObjectList list, EditorState& state, EditorUi& ui,
                      std::optional<zem_ecs::Entity> parent = std::nullopt);

// Opens a web address a Circuit gave in the browser, only when it is an
// https address; returns whether it was handed to the browser.
bool open_circuit_link(std::string_view address);

}  // namespace zem_editor
