#include "zem_editor/ui/popups.hpp"

#include <filesystem>

#include <imgui.h>

#include "zem_editor/theme.hpp"
#include "zem_editor/ui/asset_dialogs.hpp"
#include "zem_editor/ui/circuit_panels.hpp"
#include "zem_editor/ui/export_wizard.hpp"
#include "zem_editor/ui/interface_editor.hpp"
#include "zem_editor/ui/new_project.hpp"
#include "zem_editor/ui/project_settings.hpp"
#include "zem_editor/ui/shortcuts_window.hpp"
#include "zem_editor_model/documents.hpp"

namespace zem_editor {

void popup_window_ui(EditorContext& ctx, const PopupSpec& popup) {
  if (popup.is_open(ctx)) popup.draw(ctx);
}

void popup_window_contents(EditorContext& ctx, const PopupSpec& popup) {
  if (popup.boxed) {
    // Read when the frame is rendered: the window's own context keeps it.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);
  } else {
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        screen->Pos, ImVec2(screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y),
        to_gui(palette(theme_is_light()).window_fill));
  }
  popup_window_ui(ctx, popup);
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
