// The small panels floating over the Scene View: the viewport toolbar (the
// overlay and tool toggles), the view controls (2D / 3D, framing, automatic
// rotation) and the keyboard hint shown while the game runs without the
// keyboard. Each reads and changes the editor state directly; the Scene
// View decides their frames and places.
#pragma once

#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// One row of toggles: Wireframe, Lighting, Grid, Colliders, Canvas (not
// while playing), Rig (while the rig's scene tool offers it), Volumes, Diagram, the
// assistant (unless the project switched it off) and, while playing, Game
// camera. Tooltips show the live key bindings.
void viewport_toolbar(EditorContext& ctx);

// The "3D" / "2D" switch, "⛶" (frame the selection) and "↻" / "⟳"
// (automatic rotation), as overlay buttons.
void view_controls(EditorState& state, EditorView& view);

// "Click the viewport to give the game keyboard input".
void game_input_hint();

}  // namespace zem_editor
