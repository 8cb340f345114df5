/*
 * Queues model files for import by a worker and later collects the results. A request carries the
 * project's canonical root and, if the model is to be placed, the current scene path. Polling
 * compares both with what is open by then, so a late result does not land in another project or
 * scene.
 */
#include "zem_editor/model_placement.hpp"

#include <system_error>

#include <fmt/format.h>

#include "zem_editor/asset_objects.hpp"
#include "zem_editor_model/documents.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Dereferences state.project unchecked, so callers test it first. Queueing and polling both use
// this form, which lets their roots be compared with a plain !=.
zem::Result<fs::path> canonical_root(const EditorState& state) {
  std::error_code ec;
  fs::path root = fs::canonical(state.project->resources.root(), ec);
  if (ec) return zem::fail(zem::Error(ec.message()).context(state.project->resources.root().string()));
  return root;
}

}  // namespace

zem::Result<void> import_model_file(EditorState& state, const fs::path& path, bool place) {
  if (!state.project) return zem::fail("Open a project before importing a model");
  auto root = canonical_root(state);
  if (!root) return zem::fail(std::move(root));
  // Every import goes through the worker, plain OBJ files too: reading a
  // large one takes far longer than a frame.
  std::optional<PlacementRequest> placement;
  if (place) placement = PlacementRequest{state.scene_path};
  if (auto queued = begin_model_import(state.model_import, path, *root, std::move(placement)); !queued) return queued;
  set_status(state, fmt::format("Importing {}…", path.filename().string()));
  return {};
}

bool poll_imports(EditorState& state, EditorView& view) {
  if (!state.model_import) return false;
  std::vector<ModelImportResult> results = take_model_import_results(*state.model_import);
  // Stays empty when no project is open or its root can't be resolved; successful results are then
  // dropped, but failures are still reported.
  std::optional<fs::path> root;
  if (!results.empty() && state.project) {
    if (auto found = canonical_root(state)) root = std::move(*found);
  }
  for (ModelImportResult& result : results) {
    if (!result.outcome) {
      report_error(state, std::move(result.outcome.error()));
      continue;
    }
    // A model imported into a project that is no longer open is dropped.
    if (!root || *root != result.project_root) continue;
    refresh_file_list(state, true);
    set_status(state, fmt::format("{} is available under Assets → Models", *result.outcome));
    // If scene A was open at the request and scene B is now, the model is listed but not placed.
    if (result.placement && !state.playing && result.placement->scene == state.scene_path) {
      if (auto placed = add_model_object(state, view, *result.outcome); !placed)
        report_error(state, std::move(placed.error()));
    }
  }
  return !results.empty();
}

}  // namespace zem_editor
