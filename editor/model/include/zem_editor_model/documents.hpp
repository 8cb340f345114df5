// The documents of the editor: the open project and the scene being edited.
// A project opens into a freshly assembled App; a scene loads by replacing
// every object of the editor's World, which is also how play mode and undo
// put a scene back. Errors go back to the caller, which reports them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"

namespace zem_editor {

// Stops the World's runtimes, despawns every entity and spawns the scene;
// the spawned entities in record order, or the spawn error (the World is
// cleared either way).
zem::Result<std::vector<zem_ecs::Entity>> reset_world(EditorState& state,
                                                      const zem_gamesys::scene_file::SceneFile& scene);

// Loads a scene file of the open project (a project path) and makes it the
// open scene: empty history, no selection (the view frames it). A file that
// does not read, parse or link changes nothing.
zem::Result<void> open_scene(EditorState& state, std::string_view path);

// Starts a new, unsaved starter scene to be saved under `path`; reports its
// own errors. It counts as changed until saved.
void new_scene(EditorState& state, std::string_view path);

// Writes the open scene to its file (the main scene when there is none).
// Refuses while playing, without a project, and while the open scene is one
// that could not be loaded.
zem::Result<void> save_scene(EditorState& state);

// save_scene when not playing and the scene changed since it was last saved
// or loaded; otherwise nothing. For a scene that could not be loaded it
// writes nothing, and fails while objects added to the World since are not
// saved (so that nothing drops them unasked).
zem::Result<void> save_scene_if_changed(EditorState& state);

// Whether the open scene could not be loaded and the World holds objects
// added since, which only save_scene_as_new can keep.
bool scene_has_unsaved_objects(const EditorState& state);

// The user lets those objects go: nothing asks to keep them any more (the
// file that could not be loaded still stays as it is).
void discard_unsaved_objects(EditorState& state);

// Writes what the World holds to a new scene file (a project path that must
// not exist yet), which becomes the open scene; the file that could not be
// loaded stays as it is. Refuses while playing and without a project.
zem::Result<void> save_scene_as_new(EditorState& state, const std::string& path);

// What closing the editor saves: play stops, then the scene when it changed
// (a failure is reported and leaves a recovery copy) and every code tab
// whose text is unsaved, in tab order.
void save_on_close(EditorState& state);

// Opens the project in `folder` (or its zem.project): the Project Check,
// a new App (counted in project_switches), the file list, then the main
// scene (or a new scene under its path when it is missing). Stops play
// first. A refusal changes nothing; a main scene that does not load is
// returned with the new project open.
zem::Result<void> open_project(EditorState& state, const std::filesystem::path& folder);

// Creates the project in `folder` from the template and opens it, with the
// panels the template calls for (view_created_project sets its view).
zem::Result<void> create_new_project(EditorState& state, const std::filesystem::path& folder,
                                     const NewProjectOptions& request);

// Rebuilds the project's file list; unforced, at most every 2 seconds.
// True when the list changed.
bool refresh_file_list(EditorState& state, bool force);

}  // namespace zem_editor
