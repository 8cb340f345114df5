// The main window's keyboard commands: each frame, the editor's shortcuts
// pressed in the main window's input become commands of the document that
// has the keys, or of the features' command rows (the scene's, the panels'
// toggles), after where the keyboard is. Main thread only.
#pragma once

#include "zem_editor_kit/context.hpp"

namespace zem_editor {

// Runs the commands of this frame's shortcut presses, taking each press it
// reads out of the frame's input. Text fields keep the editing keys; while
// a running game has the keyboard only save, play, help and release act.
// Save goes to the first document that has the keys and saves, else to the
// scene; undo, redo, delete and duplicate go to the document that has the
// keys (`keyed_document`), else to the command rows.
void main_window_keyboard_commands(EditorContext& ctx);

}  // namespace zem_editor
