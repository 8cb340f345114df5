#include "zem_editor_model/history.hpp"

#include <algorithm>
#include <utility>

#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

using zem_gamesys::scene_file::SceneFile;

void record_undo_step(EditorState& state, bool at_rest) {
  // A scene that failed to load is not the file's content: recording it
  // would make the failure undoable into an empty scene.
  if (!at_rest || state.playing || state.scene_load_error) return;
  const zem_ecs::World& world = state.app->world;
  // Compared while collecting: most frames change nothing, and those need no copy.
  const std::vector<zem_ecs::Entity> roots = zem_scene::root_entities(world);
  if (state.recorded_scene.version == SceneFile::kVersion &&
      zem_gamesys::scene_file::collects_as(world, roots, state.recorded_scene.entities))
    return;
  SceneFile scene{SceneFile::kVersion, zem_gamesys::scene_file::collect_scene(world, roots)};
  if (state.undo_stack.size() >= kUndoLimit)
    state.undo_stack.erase(
        state.undo_stack.begin(),
        state.undo_stack.begin() + static_cast<std::ptrdiff_t>(state.undo_stack.size() - kUndoLimit + 1));
  state.undo_stack.push_back(std::exchange(state.recorded_scene, std::move(scene)));
  state.redo_stack.clear();
}

void undo(EditorState& state) {
  if (state.playing || state.undo_stack.empty()) return;
  SceneFile entry = std::move(state.undo_stack.back());
  state.undo_stack.pop_back();
  state.redo_stack.push_back(state.recorded_scene);
  restore_snapshot(state, std::move(entry));
}

void redo(EditorState& state) {
  if (state.playing || state.redo_stack.empty()) return;
  SceneFile entry = std::move(state.redo_stack.back());
  state.redo_stack.pop_back();
  // No trim here: the next recorded step trims.
  state.undo_stack.push_back(state.recorded_scene);
  restore_snapshot(state, std::move(entry));
}

void restore_snapshot(EditorState& state, SceneFile scene) {
  const std::optional<std::size_t> position = selection_position(state);
  // An entry that cannot be spawned is refused before the World is cleared,
  // so the scene stays as it was.
  if (auto linked = zem_gamesys::scene_file::check_scene_links(scene); !linked) {
    report_error(state, std::move(linked.error()));
    return;
  }
  auto spawned = reset_world(state, scene);
  if (!spawned) {
    // The World was cleared: what it shows is no longer the scene.
    state.scene_load_error = spawned.error().to_string();
    state.selection.reset();
    report_error(state, std::move(spawned.error()));
    return;
  }
  state.selection.reset();
  if (position && *position < spawned->size()) state.selection = (*spawned)[*position];
  state.recorded_scene = std::move(scene);
}

std::optional<std::size_t> selection_position(const EditorState& state) {
  if (!state.selection) return std::nullopt;
  const std::vector<zem_ecs::Entity> order = entities_in_hierarchy_order(state.app->world);
  auto it = std::ranges::find(order, *state.selection);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

}  // namespace zem_editor
