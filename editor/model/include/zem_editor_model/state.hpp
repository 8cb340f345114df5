// The editor's document state: the open project, the application object
// holding the scene being edited, the selection, play mode, the undo
// history, the file list, the status line and the view switches (the
// camera belongs to the view record, EditorView). One exists per editor process, owned by the editor application
// and changed in place on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/channel.hpp"
#include "zem_base/error.hpp"
#include "zem_core/app.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_model/account.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/model_import.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The terrain sculpt modes; the values 0 to 3 are also the terrain brush
// modes of the engine, and Off (no sculpt tool) is stored as 255.
enum class SculptMode : std::uint8_t { Raise = 0, Lower = 1, Smooth = 2, Flatten = 3, Off = 255 };

struct TerrainBrush {
  float size = 4.0f;  // radius in world units
  float strength = 0.5f;
  SculptMode mode = SculptMode::Off;
  friend bool operator==(const TerrainBrush&, const TerrainBrush&) = default;
};

// The status line: replaced whole by each new message; the panels decide
// how long to show it.
struct StatusMessage {
  std::string text;
  MonotonicTime set_at;
};

// The scene as it was when play started, restored at stop.
struct PlaySnapshot {
  zem_gamesys::scene_file::SceneFile scene;
  std::optional<std::size_t> selection_index;  // in hierarchy order
};

// An object whose name is being edited in place in the object tree.
struct ObjectRename {
  zem_ecs::Entity entity;
  std::string text;
};

// An export whose worker runs: its one result, the output folder or the
// error, comes on `result`.
struct RunningExport {
  zem::Receiver<zem::Result<std::filesystem::path>> result;
  zem_export_security::ExportTarget target;
};

// What the export dialog shows of the last finished export.
struct ExportFailed {
  std::string message;
  friend bool operator==(const ExportFailed&, const ExportFailed&) = default;
};
struct ExportDone {
  std::filesystem::path folder;
  zem_export_security::ExportTarget target;
  friend bool operator==(const ExportDone&, const ExportDone&) = default;
};
using ExportOutcome = std::variant<ExportFailed, ExportDone>;

struct EditorState {
  // Never null. Its World holds the scene being edited and the engine's
  // resources; paused while not playing. Held by pointer because opening a
  // project replaces it and an App cannot move.
  std::unique_ptr<zem_core::App> app;
  // Grows each time a project's App replaces the one before: what was
  // drawn from another project's World is told apart by it, wherever the
  // new World lies.
  std::uint64_t project_switches = 0;
  std::optional<zem_resource::Project> project;
  // Why the project last asked for did not open; the start page shows it
  // while no project is open.
  std::optional<std::string> project_open_error;
  std::optional<std::string> scene_path;  // project path of the open scene
  // Why the open scene's file could not be loaded into the World: until
  // another scene opens or what the World holds is saved as a new scene,
  // nothing is recorded and nothing saved over that file.
  std::optional<std::string> scene_load_error;
  std::optional<zem_ecs::Entity> selection;
  bool playing = false;
  std::optional<PlaySnapshot> play_snapshot;
  std::vector<zem_gamesys::scene_file::SceneFile> undo_stack;  // oldest first, at most 200
  std::vector<zem_gamesys::scene_file::SceneFile> redo_stack;  // most recently undone last
  zem_gamesys::scene_file::SceneFile recorded_scene;           // as of the last undo step
  zem_gamesys::scene_file::SceneFile saved_scene;              // changed while it differs from recorded_scene
  std::vector<std::string> files;                              // project paths, sorted, unique
  std::optional<MonotonicTime> files_refreshed_at;
  std::optional<StatusMessage> status;
  std::vector<CodeTab> code_tabs;            // open scripts, in the order opened
  std::optional<std::size_t> active_tab;     // index into code_tabs of the tab in front
  std::optional<std::string> sound_preview;  // project path of the sound being previewed
  std::optional<ObjectRename> rename;
  std::optional<ModelImportWorker> model_import;  // created on first use
  TerrainBrush terrain_brush;
  bool wireframe = false;
  bool lighting = true;
  bool grid = true;
  bool colliders = true;
  bool volumes = true;
  bool canvas_mode = false;
  bool canvas_on_ground = false;
  bool rig_mode = false;
  bool game_camera = false;
  bool console_visible = false;
  bool diagram_visible = false;
  bool assistant_visible = false;
  // Asks the main window once to open the Project Settings window.
  bool project_settings_requested = false;
  Controls controls;
  std::optional<RunningExport> running_export;  // from the worker's start until its result is taken
  std::optional<ExportOutcome> last_export;
  // The sign-in session with the user's account, which outlives a project
  // switch.
  Account account;
};

// A state with no project: an App assembled with every engine module for
// the working folder (empty when it cannot be read) and a new project's
// configuration, paused; every other member at its default.
EditorState new_editor_state();

// A paused App with Time and an empty Console, assembled with every engine
// module for the project files in `folder` and this configuration.
std::unique_ptr<zem_core::App> new_editor_app(const std::filesystem::path& folder,
                                              const zem_resource::ProjectConfig& config);

// Replaces the status line with this text, set now.
void set_status(EditorState& state, std::string text);
void set_status_text(EditorState& state, std::string_view text);

// Reports the error of an editor operation, if any: logged at level error
// under zem_editor::state, pushed to the Console as an error line from
// "editor", and shown in the status line.
void report_error(EditorState& state, std::optional<zem::Error> error);

}  // namespace zem_editor
