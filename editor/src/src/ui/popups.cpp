#include "zem_editor/ui/popups.hpp"

#include <filesystem>
#include <iterator>

#include <imgui.h>

#include "zem_editor/documents.hpp"
#include "zem_editor/theme.hpp"
#include "zem_editor/ui/asset_dialogs.hpp"
#include "zem_editor/ui/circuit_panels.hpp"
#include "zem_editor/ui/export_wizard.hpp"
#include "zem_editor/ui/interface_editor.hpp"
#include "zem_editor/ui/new_project.hpp"
#include "zem_editor/ui/project_settings.hpp"
#include "zem_editor/ui/shortcuts_window.hpp"

namespace zem_editor {

namespace {

// One kind: whether its state is open, what its window shows, what its
// close button clears. A kind of another panel joins with one line here.
struct PopupEntry {
  PopupKind kind;
  bool (*open)(const EditorUi&);
  void (*draw)(zem_gui::Context&, EditorState&, EditorUi&);
  void (*close)(EditorState&, EditorUi&);
};

constexpr PopupEntry kPopups[] = {
    {PopupKind::NewAsset, [](const EditorUi& ui) { return ui.new_asset_name.has_value(); }, new_asset_modal,
     [](EditorState&, EditorUi& ui) { close_new_asset_modal(ui); }},
    {PopupKind::Rename, [](const EditorUi& ui) { return ui.rename.has_value(); }, rename_asset_modal,
     [](EditorState&, EditorUi& ui) { ui.rename.reset(); }},
    {PopupKind::Delete, [](const EditorUi& ui) { return ui.delete_path.has_value(); }, delete_asset_modal,
     [](EditorState&, EditorUi& ui) { ui.delete_path.reset(); }},
    {PopupKind::ProjectSettings, [](const EditorUi& ui) { return ui.project_settings_edit.has_value(); },
     [](zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
       project_settings_window(gui, state, ui.project_settings_edit);
     },
     [](EditorState&, EditorUi& ui) { ui.project_settings_edit.reset(); }},
    {PopupKind::CircuitManager, [](const EditorUi& ui) { return ui.circuit_manager.open; }, circuit_manager_popup,
     [](EditorState&, EditorUi& ui) { ui.circuit_manager.open = false; }},
    {PopupKind::HookManager, [](const EditorUi& ui) { return ui.hook_manager.open; }, hook_manager_popup,
     [](EditorState&, EditorUi& ui) { ui.hook_manager.open = false; }},
    {PopupKind::CircuitSettings, [](const EditorUi& ui) { return ui.circuit_settings.has_value(); },
     circuit_settings_popup, [](EditorState&, EditorUi& ui) { ui.circuit_settings.reset(); }},
    {PopupKind::StorePublish, [](const EditorUi& ui) { return ui.show_store_publish; }, store_publish_popup,
     [](EditorState&, EditorUi& ui) { ui.show_store_publish = false; }},
    // The export windows stay while an export runs; closing saves their
    // Hook settings.
    {PopupKind::ExportWizard, [](const EditorUi& ui) { return ui.export_wizard.open; },
     [](zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
       export_window_ui(gui, state, ui, PopupKind::ExportWizard);
     },
     [](EditorState& state, EditorUi& ui) { close_export_wizard(ui.export_wizard, state); }},
    {PopupKind::SteamExport, [](const EditorUi& ui) { return ui.steam_export_wizard.open; },
     [](zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
       export_window_ui(gui, state, ui, PopupKind::SteamExport);
     },
     [](EditorState& state, EditorUi& ui) { close_export_wizard(ui.steam_export_wizard, state); }},
    {PopupKind::NewProject, [](const EditorUi& ui) { return ui.new_project_state.has_value(); },
     [](zem_gui::Context& gui, EditorState&, EditorUi& ui) { show_new_project_wizard(gui, ui); },
     [](EditorState&, EditorUi& ui) { ui.new_project_state.reset(); }},
    {PopupKind::Shortcuts, [](const EditorUi& ui) { return ui.show_shortcuts; },
     [](zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
       shortcuts_window(gui, ui.show_shortcuts, state.controls);
     },
     [](EditorState&, EditorUi& ui) { ui.show_shortcuts = false; }},
};

const PopupEntry* entry_of(PopupKind kind) {
  for (const PopupEntry& e : kPopups)
    if (e.kind == kind) return &e;
  return nullptr;
}

}  // namespace

std::vector<PopupKind> open_popup_kinds(const EditorUi& ui) {
  std::vector<PopupKind> kinds;
  for (const PopupEntry& e : kPopups)
    if (e.open(ui)) kinds.push_back(e.kind);
  return kinds;
}

void popup_window_ui(zem_gui::Context& gui, EditorState& state, EditorUi& ui, PopupKind kind) {
  if (const PopupEntry* e = entry_of(kind); e && e->open(ui)) e->draw(gui, state, ui);
}

void popup_window_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui, PopupKind kind) {
  const bool boxed = kind == PopupKind::NewAsset || kind == PopupKind::Rename || kind == PopupKind::Delete ||
                     kind == PopupKind::NewProject || kind == PopupKind::Shortcuts;
  if (boxed) {
    // Read when the frame is rendered: the window's own context keeps it.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);
  } else {
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        screen->Pos, ImVec2(screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y),
        to_gui(palette(theme_is_light()).window_fill));
  }
  popup_window_ui(gui, state, ui, kind);
}

void close_popup(PopupKind kind, EditorState& state, EditorUi& ui) {
  if (const PopupEntry* e = entry_of(kind)) e->close(state, ui);
}

void open_keep_objects_modal(EditorState& state, EditorUi& ui, bool close_after) {
  if (!state.project || !state.scene_load_error) return;
  ui.new_asset_kind = NewAssetKind::Scene;
  // A name to start from, which the user changes at will.
  const std::string stem = std::filesystem::path(state.scene_path.value_or("scene")).stem().string();
  ui.new_asset_name = stem + "-kept";
  ui.focus_new_asset_name = true;
  ui.new_scene_keeps_objects = true;
  ui.close_after_new_scene = close_after;
  ui.new_scene_error.reset();
}

bool keep_unsaved_objects_before_closing(EditorState& state, EditorUi& ui) {
  if (!scene_has_unsaved_objects(state)) return true;
  open_keep_objects_modal(state, ui, true);
  set_status_text(state, "Save the objects you added as a new scene before closing, or let them go.");
  return false;
}

void save_scene_command(EditorState& state, EditorUi& ui) {
  if (state.scene_load_error && !state.playing) return open_keep_objects_modal(state, ui, false);
  zem::Result<void> saved = save_scene(state);
  if (!saved) report_error(state, std::move(saved.error()));
}

std::string rename_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

void open_rename_modal(EditorUi& ui, std::string_view path) {
  ui.rename = RenameModal{std::string(path), rename_stem(path), true};
}

}  // namespace zem_editor
