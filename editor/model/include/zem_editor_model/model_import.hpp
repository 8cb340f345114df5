// Importing 3D model files into a project: the checks on a dropped file,
// whether Blender must convert it, the import itself (names, staging,
// publishing without overwriting), and the worker thread that runs
// conversions off the interface thread.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/channel.hpp"
#include "zem_base/error.hpp"

namespace zem_editor {

// Fails with a message for the user unless the file name ends in obj, glb,
// gltf, fbx, usdz or stl (any ASCII case).
zem::Result<void> check_model_drop(const std::filesystem::path& path);

// True when Blender must convert the file: anything but OBJ, and an OBJ
// with an `mtllib` line. The OBJ is scanned through an 8 KiB buffer and the
// scan stops at the first such line.
zem::Result<bool> model_needs_conversion(const std::filesystem::path& path);

// True when the file name ends in ".obj" (any letter case) after a
// non-empty stem; "..", a name without a dot and ".obj" are not.
bool is_obj_path(std::string_view path);

// Imports a model file into the project at `project_root` (canonical):
// converted models become models/NAME/NAME.zmodel, plain OBJ files are
// copied to models/NAME.obj or used where they lie inside the project.
// Returns the model's project path ("models/chair/chair.zmodel"). Nothing
// in the project changes on failure, except that `models` may be created.
zem::Result<std::string> import_model(const std::filesystem::path& source, const std::filesystem::path& project_root);

// Where the editor places a finished import: the scene open when it
// started, or none when no scene was open.
struct PlacementRequest {
  std::optional<std::string> scene;
  friend bool operator==(const PlacementRequest&, const PlacementRequest&) = default;
};

struct ModelImportJob {
  std::filesystem::path source;
  std::filesystem::path project_root;
  std::optional<PlacementRequest> placement;  // none: only import
};

struct ModelImportResult {
  std::filesystem::path source;
  std::filesystem::path project_root;
  std::optional<PlacementRequest> placement;
  zem::Result<std::string> outcome;  // the model's project path
};

// The editor's import worker: jobs go out on one channel, results come
// back on the other, answered in the order sent.
struct ModelImportWorker {
  zem::Sender<ModelImportJob> jobs;
  zem::Receiver<ModelImportResult> results;
  std::size_t pending = 0;  // jobs sent and not yet taken back
  // Copies of the jobs not yet answered, oldest first, so a worker that
  // stops can still answer each of them with an error.
  std::deque<ModelImportJob> in_flight;
  // Results taken from a replaced worker, handed out by the next poll.
  std::vector<ModelImportResult> carried;
};

// Starts the thread "zem-model-import" that runs model_import_worker_loop.
// It ends by itself once the worker (its job sender) is gone and the jobs
// sent before are done.
zem::Result<ModelImportWorker> spawn_model_import_worker();

// Sends one job (pending + 1). When the worker has stopped, a new one is
// started in its place and the job goes to it.
zem::Result<void> queue_model_import(ModelImportWorker& worker, const std::filesystem::path& source,
                                     const std::filesystem::path& project_root,
                                     std::optional<PlacementRequest> placement);

// Starts importing a file the user dropped or chose into the open project
// (`project_root` canonical): checks its extension, starts the worker when
// the editor has none yet, and queues the job; the result comes back
// through take_model_import_results. Plain OBJ files go to the worker too:
// scanning and parsing a large one takes far longer than a frame.
zem::Result<void> begin_model_import(std::optional<ModelImportWorker>& worker, const std::filesystem::path& source,
                                     const std::filesystem::path& project_root,
                                     std::optional<PlacementRequest> placement);

// Every result that is waiting, oldest first; lowers the pending count by
// their number. Jobs a stopped worker never answered come back as errors,
// so the count always returns to 0.
std::vector<ModelImportResult> take_model_import_results(ModelImportWorker& worker);

// The worker thread's body: one import_model per job, in order, until
// every job sender is gone or a result cannot be sent (the receiver is
// gone); an error gains the context "importing {}".
void model_import_worker_loop(zem::Receiver<ModelImportJob> jobs, zem::Sender<ModelImportResult> results);

}  // namespace zem_editor
