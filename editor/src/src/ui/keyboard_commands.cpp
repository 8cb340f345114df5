#include "zem_editor/ui/keyboard_commands.hpp"

#include "zem_editor/asset_objects.hpp"
#include "zem_editor/camera.hpp"
#include "zem_editor/controls_input.hpp"
#include "zem_editor/diagram_view.hpp"
#include "zem_editor/rig_target.hpp"
#include "zem_editor/rigg_mode.hpp"
#include "zem_editor/ui/interface_draft.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// Where the script field's id is kept between frames.
ImGuiID script_field_key() {
  static const ImGuiID key = zem_gui::mark_id("keyboard_commands.script_code_field");
  return key;
}

bool code_focus(zem_gui::Context& gui) {
  const ImGuiID* field = gui.find<ImGuiID>(script_field_key());
  return field && *field != 0 && ImGui::GetActiveID() == *field;
}

void save_by_focus(EditorState& state, EditorUi& ui, bool code) {
  if (code) {
    if (ui.preview && ui.preview->editing) {
      save_previewed_script(*ui.preview, state);
    } else if (state.active_tab && *state.active_tab < state.code_tabs.size()) {
      save_script(state, *state.active_tab);
    }
    return;
  }
  if (!ui.interface_draft) return save_scene_command(state, ui);
  zem::Result<void> saved = save_interface_draft(*ui.interface_draft, state);
  if (!saved) report_error(state, std::move(saved.error()));
}

void scene_view_toggles(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  const Controls& controls = state.controls;
  auto pressed = [&](Shortcut s) { return shortcut_pressed(controls, gui, s); };
  if (pressed(Shortcut::Frame)) frame_selection(ui.view, state);
  if (pressed(Shortcut::Wireframe)) state.wireframe = !state.wireframe;
  if (pressed(Shortcut::Lighting)) state.lighting = !state.lighting;
  if (pressed(Shortcut::Grid)) state.grid = !state.grid;
  if (pressed(Shortcut::Colliders)) state.colliders = !state.colliders;
  if (pressed(Shortcut::Canvas) && !state.playing) {
    state.canvas_mode = !state.canvas_mode;
    if (state.canvas_mode) state.rig_mode = false;
  }
  if (pressed(Shortcut::Volumes)) state.volumes = !state.volumes;
  if (pressed(Shortcut::Rig) && can_enter_rig_mode(state)) toggle_rig_mode(state);
  if (pressed(Shortcut::Rotate)) ui.view.camera.auto_rotate = !ui.view.camera.auto_rotate;
  if (pressed(Shortcut::Dimension)) toggle_two_d(ui.view.camera);
  if (pressed(Shortcut::Rename) && !state.playing && state.selection && state.app->world.is_alive(*state.selection))
    state.rename = ObjectRename{*state.selection, object_display_name(state.app->world, *state.selection)};

  // Flight of the editor camera while the pointer is over the Scene View.
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const ImRect& view = ui.view_rect;
  const bool over_view = ImGui::IsMousePosValid(&pointer) && pointer.x >= view.Min.x && pointer.x <= view.Max.x &&
                         pointer.y >= view.Min.y && pointer.y <= view.Max.y;
  if (ui.show_game_view && over_view && !state.game_camera) {
    const CameraMoveInput move = camera_move_input(controls, gui.input());
    if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) {
      update_editor_camera(ui.view.camera, move);
      gui.request_repaint();
    }
  }
}

}  // namespace

void note_script_code_field(zem_gui::Context& gui, ImGuiID field) { gui.put(script_field_key(), field); }

void main_window_keyboard_commands(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  const Controls& controls = state.controls;
  auto pressed = [&](Shortcut s) { return shortcut_pressed(controls, gui, s); };
  const bool text_focus = ImGui::GetIO().WantTextInput;
  const bool code = code_focus(gui);

  const bool save = pressed(Shortcut::Save);
  const bool play = pressed(Shortcut::Play);
  const bool help = pressed(Shortcut::Help);
  const bool release = (ui.game_keyboard || (state.canvas_mode && !text_focus && !ui.diagram.canvas_focused)) &&
                       pressed(Shortcut::Release);

  if (save) save_by_focus(state, ui, code);
  if (play) {
    if (state.playing)
      stop_play(state);
    else
      start_play(state);
  }
  if (help) ui.show_shortcuts = !ui.show_shortcuts;
  if (release && ui.game_keyboard) ui.game_keyboard = false;

  if (text_focus || (state.playing && ui.game_keyboard)) return;

  const bool undo_pressed = pressed(Shortcut::Undo);
  const bool redo_pressed = pressed(Shortcut::Redo);
  const bool delete_pressed = pressed(Shortcut::Delete);
  const bool duplicate_pressed = pressed(Shortcut::Duplicate);
  const bool diagram_pressed = pressed(Shortcut::Diagram);
  const bool console_pressed = pressed(Shortcut::Console);
  const bool orvo_pressed = pressed(Shortcut::Orvo);
  const bool diagram_focus = ui.diagram.canvas_focused && state.diagram_visible;

  // Refused while it is the last view or unavailable, as the View menu does.
  if (orvo_pressed) toggle_panel(ui, state, PanelKind::Assistant);

  // Both in one frame: the redo alone.
  if (undo_pressed || redo_pressed) {
    if (diagram_focus) {
      if (redo_pressed)
        redo_diagram(ui.diagram, state);
      else
        undo_diagram(ui.diagram, state);
    } else if (ui.interface_draft) {
      interface_undo_redo(*ui.interface_draft, redo_pressed);
    } else if (redo_pressed) {
      redo(state);
    } else {
      undo(state);
    }
  }
  if (diagram_pressed) toggle_panel(ui, state, PanelKind::Diagram);
  if (console_pressed) toggle_panel(ui, state, PanelKind::Console);

  if (diagram_focus) {
    if (state.playing) return;
    if (delete_pressed) delete_diagram_nodes(ui.diagram, state);
    if (duplicate_pressed) duplicate_diagram_nodes(ui.diagram, state);
    return;
  }
  if (ui.interface_draft) {
    if (delete_pressed && !state.playing) {
      remove_selected_interface_element(*ui.interface_draft);
      ui.collapsed_interface_paths.clear();
    }
    return;
  }
  scene_view_toggles(gui, state, ui);
  if (release) state.canvas_mode = false;
  if (state.playing || !state.selection) return;
  if (delete_pressed)
    delete_object(state, *state.selection);
  else if (duplicate_pressed)
    duplicate_object(state, *state.selection);
}

}  // namespace zem_editor
