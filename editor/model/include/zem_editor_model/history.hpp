// The undo history of the edited scene: whole-scene copies taken once the
// interface is at rest, so every change any panel makes becomes undoable
// without registering edits. Undoing rebuilds the World from a copy.
#pragma once

#include <cstddef>
#include <optional>

#include "zem_editor_model/state.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"

namespace zem_editor {

// The most steps undo_stack keeps after a recorded step.
inline constexpr std::size_t kUndoLimit = 200;

// Records the scene as a new undo step when it differs from recorded_scene;
// nothing when the interface is not at rest (`at_rest`, the GUI's
// interface_at_rest) or while playing. Empties redo_stack on a step.
void record_undo_step(EditorState& state, bool at_rest);

// Goes one step back; nothing while playing or without history.
void undo(EditorState& state);

// Goes one step forward; nothing while playing or without redo entries.
void redo(EditorState& state);

// Rebuilds the World from an undo entry and makes it the recorded scene,
// keeping the selection by its position in hierarchy order. A failure goes
// to report_error and leaves recorded_scene and the selection as they were.
void restore_snapshot(EditorState& state, zem_gamesys::scene_file::SceneFile scene);

// The selected object's position in hierarchy order; none without a
// selection or when it is not in the hierarchy.
std::optional<std::size_t> selection_position(const EditorState& state);

}  // namespace zem_editor
