// The GUI side of the editor's controls: matching bindings against a
// frame's key input, the camera keys of a frame, and the binding a captured
// key press records.
#pragma once

#include "zem_editor_model/controls.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"

namespace zem_editor {

// ---- Matching against a frame's input ----

// Whether one key event with this key and these modifiers satisfies the
// binding: same key name, same shift and alt, `command` equal to whether
// ctrl, command or the Mac command key is held, and `ctrl` unset.
bool binding_matches_event(zem_gui::NamedKey key, const zem_gui::KeyModifiers& modifiers, const Binding& binding);

// Whether the binding's key is held now and its modifiers match the current
// state or the `reduced` one.
bool binding_held(const zem_gui::FrameInput& input, const Binding& binding, const zem_gui::KeyModifiers& reduced);

// Whether the action's key was pressed this frame. The events it counted
// leave the frame's list. Automatic repeats count for undo and redo only.
bool shortcut_pressed(const Controls& controls, zem_gui::Context& gui, Shortcut action);

// 1 when a binding of the action is held, with or without the fast-camera
// modifier, else 0.
float shortcut_held(const Controls& controls, const zem_gui::FrameInput& input, Shortcut action);

// The camera keys of one frame: each axis -1, 0 or 1; dt in seconds, at
// most 0.1.
struct CameraMoveInput {
  float x = 0.0f;  // right - left
  float y = 0.0f;  // up - down
  float z = 0.0f;  // forward - back
  bool fast = false;
  float dt = 0.0f;
};
CameraMoveInput camera_move_input(const Controls& controls, const zem_gui::FrameInput& input);

// The binding a captured key press records: its key and modifiers, with
// Ctrl and the command keys recorded as `command`, never as `ctrl`.
Binding binding_of_event(const zem_gui::KeyEvent& event);

}  // namespace zem_editor
