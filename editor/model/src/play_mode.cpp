// Play mode in the editor's own App: the scene is copied at start and put
// back at stop, so nothing a game run changes outlives it.
#include "zem_editor_model/play_mode.hpp"

#include <utility>
#include <vector>

#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_diagram/exec.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_engine/engine.hpp"
#include "zem_engine/runner.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_input/input.hpp"

namespace zem_editor {

namespace {

void push_console_line(zem_ecs::World& world, std::string text) {
  if (auto console = world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 0, "editor", std::move(text));
}

void reset_elapsed_time(zem_ecs::World& world) {
  if (auto time = world.try_resource_mut<zem_core::Time>()) time->elapsed = 0.0;
}

// The game starts in the open scene, recorded as the player records its
// main scene, so that a game reads the same current scene in both and a
// scene switch replaces everything the World holds.
void record_starting_scene(const EditorState& state, zem_core::App& app) {
  std::vector<zem_ecs::Entity> entities = zem_gamesys::hierarchy_order(app.world);
  if (state.scene_path) {
    zem_engine::runner::set_loaded_scene(app, *state.scene_path, std::move(entities));
    return;
  }
  // A scene with no file yet has no path to name.
  zem_gamesys::scenes::LoadedScenes loaded;
  loaded.scenes.push_back({"", std::move(entities)});
  app.world.insert_resource(std::move(loaded));
}

}  // namespace

void start_play(EditorState& state) {
  if (state.playing) return;
  zem_core::App& app = *state.app;
  // Edits to the game data since the last run take effect.
  zem_gamedata::reload_gamedata(app);
  zem_diagram::exec::reset_diagram_runtime(app.world);
  state.play_snapshot =
      PlaySnapshot{zem_gamesys::scene_file::collect_current_scene(app.world), selection_position(state)};
  record_starting_scene(state, app);
  app.paused = false;
  reset_elapsed_time(app.world);
  app.startup_done = false;  // Startup runs again on the next tick
  state.playing = true;
  state.game_camera = true;
  push_console_line(app.world, "\u25b6 play");
}

void stop_play(EditorState& state) {
  if (!state.playing) return;
  zem_core::App& app = *state.app;
  // Scripts' Final, physics, paths, object sounds, diagrams and rig
  // playback: every module's stop.
  zem_engine::reset_engine_world(app);
  app.paused = true;
  reset_elapsed_time(app.world);
  state.playing = false;
  state.game_camera = false;

  if (std::optional<PlaySnapshot> snapshot = std::exchange(state.play_snapshot, std::nullopt)) {
    auto spawned = reset_world(state, snapshot->scene);
    if (spawned) {
      const auto at = snapshot->selection_index;
      state.selection = at && *at < spawned->size() ? std::optional((*spawned)[*at]) : std::nullopt;
    } else {
      // The World was cleared: what it holds is no longer the scene, so it
      // must not be saved over the scene's file.
      state.scene_load_error = spawned.error().to_string();
      report_error(state, std::move(spawned.error()));
    }
  }

  if (auto input = app.world.try_resource_mut<zem_input::Input>()) {
    input->held.clear();
    input->just_pressed.clear();
    input->just_released.clear();
    input->analog.clear();
  }
  if (auto overrides = app.world.try_resource_mut<zem_gamesys::InterfaceOverrides>())
    *overrides = zem_gamesys::InterfaceOverrides{};
  if (auto lines = app.world.try_resource_mut<zem_gamesys::DebugDraw>()) lines->lines.clear();
  push_console_line(app.world, "\u25a0 stop");
}

}  // namespace zem_editor
