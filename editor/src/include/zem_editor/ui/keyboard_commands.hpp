// The main window's keyboard commands: each frame, the editor's shortcuts
// pressed in the main window's input become commands of the document that
// has the keys, or of the features' command rows (the scene's, the panels'
// toggles), after where the keyboard is. Main thread only.
#pragma once

#include <cstdint>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/controls.hpp"

namespace zem_editor {

// The actions both a shortcut and a header button ask of the document in
// front, and where the asking comes from.
enum class DocumentAction : std::uint8_t { Save, Undo, Redo };
enum class ActionFrom : std::uint8_t { Keys, Header };

// The document an action goes to; null: the scene's. From the keys: a
// Save to the first document that has the keys and saves, undo and redo
// to the document that has the keys (`keyed_document`), which drops them
// when it has none. From the header: the first document that takes the
// header's buttons (`takes_header`) and has the action.
const DocumentSpec* acting_document(const EditorContext& ctx, DocumentAction action, ActionFrom from);
// Runs the document's action; false when its row has none.
bool run_document_action(EditorContext& ctx, const DocumentSpec& document, DocumentAction action);
// Whether the action has something to do now (`can_step`); a Save always.
bool document_action_available(const EditorContext& ctx, const DocumentSpec& document, DocumentAction action);
// Runs the command rows bound to `key` whose `when` holds, as a press that
// no document took would (the scene's save for Save).
void run_key_commands(EditorContext& ctx, Shortcut key);

// Runs the commands of this frame's shortcut presses, taking each press it
// reads out of the frame's input. Text fields keep the editing keys; while
// a running game has the keyboard only save, play, help and release act.
// Save goes to the first document that has the keys and saves, else to the
// scene; undo, redo, delete and duplicate go to the document that has the
// keys (`keyed_document`), else to the command rows.
void main_window_keyboard_commands(EditorContext& ctx);

}  // namespace zem_editor
