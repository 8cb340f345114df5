// The open project and the scene being edited: opening, loading, creating
// and saving them, and the project's file list.
#include "zem_editor_model/documents.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zem_core/console.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/project_check.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/recovery.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_engine/engine.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

namespace sf = zem_gamesys::scene_file;

namespace {

// Unforced refreshes of the file list come at most this often.
constexpr auto kFileListInterval = std::chrono::seconds(2);

// Writes what the World holds to the project path, which becomes the open
// scene's file; a write error changes nothing.
zem::Result<void> write_open_scene(EditorState& state, const std::string& path) {
  sf::SceneFile scene = sf::collect_current_scene(state.app->world);
  if (auto written = state.project->resources.write(path, sf::write_scene_file(scene)); !written) return written;
  state.saved_scene = std::move(scene);
  state.scene_path = path;
  set_status(state, fmt::format("Saved {}", path));
  refresh_file_list(state, true);
  return {};
}

// The open scene's history and copies start over from what the World holds.
void start_scene(EditorState& state, std::string path, std::optional<std::string> load_error) {
  state.scene_path = std::move(path);
  state.scene_load_error = std::move(load_error);
  state.selection.reset();
  state.undo_stack.clear();
  state.redo_stack.clear();
  state.recorded_scene = sf::collect_current_scene(state.app->world);
}

// The World no longer holds the scene of `path`, which could not be loaded:
// nothing counts as changed and nothing may be saved over the file.
void mark_scene_not_loaded(EditorState& state, std::string path, const zem::Error& why) {
  start_scene(state, std::move(path), why.to_string());
  state.saved_scene = state.recorded_scene;
}

}  // namespace

zem::Result<std::vector<zem_ecs::Entity>> reset_world(EditorState& state, const sf::SceneFile& scene) {
  zem_core::App& app = *state.app;
  // Every module's stop: scripts' Final, grass, water, the voxel world,
  // physics, paths, diagrams, rig playback and object sounds.
  zem_engine::reset_engine_world(app);
  for (const zem_ecs::Entity e : app.world.alive_entities()) app.world.despawn_entity(e);
  return sf::spawn_scene(app.world, scene);
}

namespace {

// Everything of opening a scene but framing it, which waits for the view's
// mode when a project opens.
zem::Result<void> load_scene(EditorState& state, std::string_view path) {
  if (state.playing) stop_play(state);
  if (!state.project) return zem::fail("no project open");
  auto text = state.project->resources.read_text(path);
  if (!text) return zem::fail(std::move(text));
  auto scene = sf::parse_scene_file(*text);
  if (!scene) return std::unexpected(std::move(scene.error()).context(fmt::format("in {}", path)));
  // A scene that cannot spawn is refused before the open scene is cleared.
  if (auto linked = sf::check_scene_links(*scene); !linked) return linked;
  if (auto spawned = reset_world(state, *scene); !spawned) {
    mark_scene_not_loaded(state, std::string(path), spawned.error());
    return zem::fail(std::move(spawned));
  }
  start_scene(state, std::string(path), std::nullopt);
  state.saved_scene = state.recorded_scene;
  return {};
}

}  // namespace

zem::Result<void> open_scene(EditorState& state, std::string_view path) { return load_scene(state, path); }

void new_scene(EditorState& state, std::string_view path) {
  sf::SceneFile starter;
  starter.entities = starter_scene();
  if (auto spawned = reset_world(state, starter); !spawned) report_error(state, std::move(spawned.error()));
  start_scene(state, std::string(path), std::nullopt);
  // Changed until saved: the file does not exist yet.
  state.saved_scene = sf::SceneFile{};
}

zem::Result<void> save_scene(EditorState& state) {
  if (state.playing) return zem::fail("stop the game before saving");
  if (!state.project) return zem::fail("open or create a project first");
  const std::string path = state.scene_path.value_or(state.project->config.project.main_scene);
  if (state.scene_load_error) return zem::fail("{} could not be loaded and was left untouched", path);
  return write_open_scene(state, path);
}

zem::Result<void> save_scene_if_changed(EditorState& state) {
  if (state.playing) return {};
  if (state.scene_load_error) {
    // The file stays as it is; what was added to the World since must not
    // be dropped without a word.
    if (!scene_has_unsaved_objects(state)) return {};
    return zem::fail("{} could not be loaded, so the objects added to it are not saved: save them as a new scene",
                     state.scene_path.value_or("the scene"));
  }
  if (state.recorded_scene == state.saved_scene) return {};
  return save_scene(state);
}

bool scene_has_unsaved_objects(const EditorState& state) {
  if (!state.scene_load_error) return false;
  // While playing, what the World held before Play is what stopping keeps.
  if (state.playing && state.play_snapshot) return state.play_snapshot->scene != state.saved_scene;
  return sf::collect_current_scene(state.app->world) != state.saved_scene;
}

void discard_unsaved_objects(EditorState& state) {
  if (!state.scene_load_error) return;
  state.saved_scene =
      state.playing && state.play_snapshot ? state.play_snapshot->scene : sf::collect_current_scene(state.app->world);
}

zem::Result<void> save_scene_as_new(EditorState& state, const std::string& path) {
  if (state.playing) return zem::fail("stop the game before saving");
  if (!state.project) return zem::fail("open or create a project first");
  if (state.project->resources.exists(path)) return zem::fail("{} already exists", path);
  if (auto written = write_open_scene(state, path); !written) return written;
  // The World is this file's scene from now on.
  state.scene_load_error.reset();
  state.recorded_scene = state.saved_scene;
  state.undo_stack.clear();
  state.redo_stack.clear();
  return {};
}

void save_on_close(EditorState& state) {
  // The edits made before Play are what the user keeps.
  stop_play(state);
  // The last edits may not have reached the history yet.
  record_undo_step(state, true);
  if (auto saved = save_scene_if_changed(state); !saved) {
    report_error(state, std::move(saved.error()));
    // The editor closes anyway: the scene is kept where the user finds it.
    save_recovery_copies(state, settings_dir());
  }
  for (std::size_t i = 0; i < state.code_tabs.size(); ++i) {
    if (state.code_tabs[i].text != state.code_tabs[i].saved_text) save_script(state, i);
  }
}

zem::Result<void> open_project(EditorState& state, const std::filesystem::path& folder) {
  if (state.playing) stop_play(state);
  if (auto checked = check_project_before_open(folder); !checked) return zem::fail(std::move(checked));
  auto project = zem_resource::load_project(folder);
  if (!project) return zem::fail(std::move(project));

  // Releasing the old App releases its runtimes.
  state.app = new_editor_app(project->resources.root(), project->config);
  ++state.project_switches;
  state.code_tabs.clear();
  state.active_tab.reset();
  state.selection.reset();
  const std::string main_scene = project->config.project.main_scene;
  const std::string title = project->config.project.title;
  state.project = std::move(*project);
  refresh_file_list(state, true);

  if (state.project->resources.exists(main_scene)) {
    if (auto opened = load_scene(state, main_scene); !opened) {
      // The new World is empty: it must never be saved over the main scene.
      mark_scene_not_loaded(state, main_scene, opened.error());
      return opened;
    }
  } else {
    new_scene(state, main_scene);
  }
  if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 0, "editor", fmt::format("opened project {}", title));
  return {};
}

zem::Result<void> create_new_project(EditorState& state, const std::filesystem::path& folder,
                                     const NewProjectOptions& request) {
  if (auto made = create_project_from_template(folder, request); !made) return zem::fail(std::move(made));
  if (auto opened = open_project(state, folder); !opened) return opened;
  state.diagram_visible = request.kind == ProjectTemplate::DiagramStarter;
  if (state.diagram_visible) state.selection = zem_scene::find_by_name(state.app->world, "Lift");
  return {};
}

bool refresh_file_list(EditorState& state, bool force) {
  const MonotonicTime now = std::chrono::steady_clock::now();
  if (!force && state.files_refreshed_at &&
      (now < *state.files_refreshed_at || now - *state.files_refreshed_at < kFileListInterval))
    return false;
  state.files_refreshed_at = now;
  std::vector<std::string> files;
  if (state.project) {
    for (std::string& path : state.project->resources.files_with_extension(std::nullopt)) {
      if (path != "zem.project" && file_kind(path)) files.push_back(std::move(path));
    }
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files == state.files) return false;
  state.files = std::move(files);
  return true;
}

}  // namespace zem_editor
