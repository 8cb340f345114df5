// The main window's keyboard commands: each frame, the editor's shortcuts
// pressed in the main window's input become commands on the scene, the open
// interface draft, the Diagram view or the script being edited, after where
// the keyboard is. Main thread only.
#pragma once

#include <imgui.h>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// Runs the commands of this frame's shortcut presses, taking each press it
// reads out of the frame's input. Text fields keep the editing keys; while
// a running game has the keyboard only save, play, help and release act.
void main_window_keyboard_commands(zem_gui::Context& gui, EditorState& state, EditorUi& ui);

// The script editor's field tells the commands its widget id each frame it
// is drawn, so that save goes to the script while that field is focused.
void note_script_code_field(zem_gui::Context& gui, ImGuiID field);

}  // namespace zem_editor
