/*
 * Draws the editor's menus with ImGui: the project menu, its View submenu, the menu for new assets
 * and the lists for adding objects. The entries are built again on each draw from the open
 * project, its Circuits and the panels' state. Many choices only leave a request in EditorUi, such
 * as a queued action or a pending placement, so that the work is not done in the middle of
 * drawing. Toggling a panel, restoring the default layout and adding an object directly take
 * effect at once.
 */
#include "zem_editor/ui/menus.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_base/text.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor/markdown.hpp"
#include "zem_editor/ui/asset_dialogs.hpp"
#include "zem_editor/ui/circuit_panels.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/project_settings.hpp"
#include "zem_editor/ui/start_page.hpp"
#include "zem_editor/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecentShown = 6;

struct PanelEntry {
  PanelKind kind;
  const char* label;
};
// The order here is the order in the View menu. The Assistant has no fixed label, since
// view_menu_entries picks one for the project.
constexpr PanelEntry kPanelEntries[] = {
    {PanelKind::Objects, "Objects"}, {PanelKind::Assets, "Assets"},      {PanelKind::Inspector, "Inspector"},
    {PanelKind::Diagram, "Diagram"}, {PanelKind::GameView, "Game View"}, {PanelKind::Console, "Console"},
    {PanelKind::Assistant, nullptr},
};

struct ObjectEntry {
  ObjectKind kind;
  const char* label;
};
// The order here is the menu's order. Unlike in kPanelEntries, a label must not be null, as
// add_object_items uses it without a check.
constexpr ObjectEntry kObjectEntries[] = {
    {ObjectKind::Entity, "Empty"},         {ObjectKind::Cube, "Cube"},
    {ObjectKind::Sphere, "Sphere"},        {ObjectKind::Pyramid, "Pyramid"},
    {ObjectKind::Plane, "Plane"},          {ObjectKind::Cylinder, "Cylinder"},
    {ObjectKind::Torus, "Torus"},          {ObjectKind::Quad, "Quad"},
    {ObjectKind::Sprite, "Sprite"},        {ObjectKind::Camera, "Camera"},
    {ObjectKind::Camera2D, "Camera (2D)"}, {ObjectKind::Light, "Light"},
    {ObjectKind::Terrain, "Terrain"},      {ObjectKind::Sound, "Sound"},
};

// Marks the entry drawn last and tells whether it was chosen.
bool marked(bool chosen, std::string_view name) {
  // The entry is already drawn by now: the MenuItem call in the caller's argument runs before this
  // body, so the last item is the one being named.
  if (!name.empty()) mark_last_item(name);
  return chosen;
}

bool has_circuit(const std::vector<zem_circuit::Manifest>& circuits, std::string_view id) {
  return std::ranges::any_of(circuits, [&](const auto& m) { return m.circuit.id == id; });
}

void circuit_settings_entries(EditorUi& ui, EditorState& state, const std::vector<zem_circuit::Manifest>& loaded) {
  // A copy: reading settings below must not see the cache change under it.
  const std::vector<zem_circuit::Manifest> circuits = loaded;
  for (const zem_circuit::Manifest& m : circuits) {
    // menu_bar gives this Circuit its own Publish entry instead.
    if (m.circuit.id == "zem.publish") continue;
    if (!has_circuit_settings(m)) continue;
    // ImGui hides what follows ## but counts it in the item's identity, so two Circuits with the
    // same name stay separate entries.
    const std::string text = fmt::format("{}\xE2\x80\xA6##circuit_{}", m.circuit.name, m.circuit.id);
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", fmt::format("{} settings for this project", m.circuit.name).c_str());
    mark_last_item(fmt::format("circuit_settings_{}", m.circuit.id));
    if (chosen) open_circuit_settings(ui, state, m);
  }
}

}  // namespace

// Entries that need a project are greyed out without one, while the Hook Manager, Publish and
// settings entries are left out entirely unless their Circuit is among those loaded.
void menu_bar(zem_gui::Context& context, EditorUi& ui, EditorState& state) {
  if (marked(ImGui::MenuItem("New project\xE2\x80\xA6"), "new_project_menu"))
    ui.new_project_state = new_project_state_new(default_projects_dir());
  if (ImGui::MenuItem("Open project\xE2\x80\xA6")) ui.actions.emplace_back(OpenProjectDialog{});
  ImGui::Separator();
  const bool view = ImGui::BeginMenu("View");
  if (view) {
    panel_layout_menu(state, ui, context);
    ImGui::EndMenu();
  }
  const bool open = state.project.has_value();
  // The Hook Manager comes with its own window; its entry calls it there.
  if (marked(ImGui::MenuItem("Project settings\xE2\x80\xA6", nullptr, false, open), "menu_project_settings"))
    open_project_settings(ui.project_settings_edit, state);
  if (marked(ImGui::MenuItem("Circuit Manager\xE2\x80\xA6", nullptr, false, open), "menu_circuit_manager"))
    open_circuit_manager(ui.circuit_manager, state);
  // A disabled item normally reports no hover; the flag lets the tooltip explain the entry even
  // with no project open.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Install and update Circuits (extensions) for this project");
  const std::vector<zem_circuit::Manifest>& circuits = load_project_circuits(state);
  if (has_circuit(circuits, "zem.hook-manager")) {
    if (marked(ImGui::MenuItem("Hook Manager\xE2\x80\xA6", nullptr, false, open), "project_hook_manager"))
      open_hook_manager(ui.hook_manager, state);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Install and update platform Hooks such as Steam");
  }
  // The order of the two conditions matters: the MenuItem inside marked runs only when the Circuit
  // is present, so otherwise no entry is drawn.
  if (has_circuit(circuits, "zem.publish") &&
      marked(ImGui::MenuItem("Publish\xE2\x80\xA6", nullptr, false, open), "menu_publish"))
    ui.show_store_publish = true;
  circuit_settings_entries(ui, state, circuits);
  if (!ui.recent_projects.empty()) {
    ImGui::Separator();
    const std::size_t shown = std::min(ui.recent_projects.size(), kRecentShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const fs::path& folder = ui.recent_projects[i];
      // The index keeps the entries' identities apart when two folders are displayed alike; the
      // tooltip then tells them apart by the full path.
      const std::string text = fmt::format("{}##recent_{}", path_display_string(folder), i);
      const bool chosen = ImGui::MenuItem(text.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", zem::text::lossy_utf8(folder.native()).c_str());
      mark_last_item(fmt::format("menu_recent_{}", i));
      if (chosen) ui.actions.emplace_back(SwitchProject{folder});
    }
  }
}

// A ticked panel can be hidden only while more than one view is visible. With a count of 1 its
// entry gets enabled = false || false, while unticked entries stay enabled so that another view
// can be opened.
std::vector<ViewMenuEntry> view_menu_entries(const EditorState& state, const EditorUi& ui) {
  const bool several = visible_view_count(ui, state) > 1;
  std::vector<ViewMenuEntry> entries;
  for (const PanelEntry& entry : kPanelEntries) {
    std::string_view text = entry.label ? entry.label : "";
    if (entry.kind == PanelKind::Assistant) {
      if (!assistant_available(state)) continue;
      // With no project open the label is the same as for a project whose config sets friendly.
      text = !state.project || state.project->config.orvo.friendly ? "Orvo" : "Editor Assistant";
    }
    const bool ticked = panel_shown(ui, state, entry.kind);
    entries.push_back({entry.kind, text, ticked, !ticked || several});
  }
  return entries;
}

void panel_layout_menu(EditorState& state, EditorUi& ui, zem_gui::Context& context) {
  for (const ViewMenuEntry& entry : view_menu_entries(state, ui)) {
    // MenuItem flips this local copy when clicked; the panel itself changes only through
    // toggle_panel.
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

// Resets which panels show and which left tab is picked, then forgets the sizes kept under
// kRememberedPanels; resetting the flags alone would leave panels the user had resized at those
// sizes.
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
  for (const char* id : kRememberedPanels) zem_gui::forget_panel_size(context, id);
}

void header_new_menu(EditorState& state, EditorUi& ui) {
  if (marked(ImGui::MenuItem("Scene\xE2\x80\xA6"), "header_new_scene"))
    open_new_asset_modal(state, ui, NewAssetKind::Scene);
  if (marked(ImGui::MenuItem("Script\xE2\x80\xA6"), "header_new_script"))
    open_new_asset_modal(state, ui, NewAssetKind::Script);
  if (ImGui::MenuItem("Interface\xE2\x80\xA6")) open_new_asset_modal(state, ui, NewAssetKind::Interface);
  ImGui::Separator();
}

// The list kind decides the wording, the marks and what a choice does. Only Direct adds the object
// here; the others leave a request. Choosing Cube under Armed, for example, stores its code in
// ui.placement, while under Child the code goes into ui.object_tree_request together with the
// parent, which the remaining kinds ignore.
void add_object_items(AddObjectList list, EditorState& state, EditorUi& ui, std::optional<zem_ecs::Entity> parent) {
  for (const ObjectEntry& entry : kObjectEntries) {
    const bool labelled = list == AddObjectList::Labelled || list == AddObjectList::Armed;
    const std::string text = labelled ? fmt::format("Add {}", entry.label) : entry.label;
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (list == AddObjectList::Armed) {
      // The entries the window tests click.
      if (entry.kind == ObjectKind::Plane) mark_last_item("viewport_add_plane");
      if (entry.kind == ObjectKind::Pyramid) mark_last_item("viewport_add_pyramid");
      if (entry.kind == ObjectKind::Terrain) mark_last_item("viewport_add_terrain");
    }
    if (list == AddObjectList::Queued && entry.kind == ObjectKind::Cube) mark_last_item("objects_add_cube");
    // This comes after the marks, which an entry needs whether it was chosen or not.
    if (!chosen) continue;
    const auto code = static_cast<std::uint8_t>(entry.kind);
    switch (list) {
      case AddObjectList::Direct:
        add_object(state, entry.kind, std::nullopt, view_place(ui.view));
        break;
      case AddObjectList::Child:
        ui.object_tree_request = AddObjectRequest{code, parent};
        break;
      case AddObjectList::Armed:
        ui.placement = code;
        break;
      case AddObjectList::Queued:
      case AddObjectList::Labelled:
        ui.object_tree_request = AddObjectRequest{code, std::nullopt};
        break;
    }
  }
}

// Returns false without opening anything when the address is refused. The bare scheme, 8
// characters long, is refused too, and the prefix test is case-sensitive, so a scheme in capitals
// fails.
bool open_circuit_link(std::string_view address) {
  // A Circuit's manifest is outside input: only https addresses reach the
  // browser, as one argument.
  if (!address.starts_with("https://") || address.size() == 8) return false;
  // The explicit length of 3 keeps the zero byte in the set; without it the literal would end at
  // that first byte, and an empty set matches nothing.
  if (address.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return open_web_link(std::string(address));
}

}  // namespace zem_editor
