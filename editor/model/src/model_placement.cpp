/*
 * Queues model imports on a background worker and puts usable models into the open scene. A
 * request carries the project's canonical root and, if the model is to be placed, the scene path
 * of that moment. take_model_imports later drains the finished results, compares both values with
 * the current state and returns the paths that may still be placed. place_model_object checks a
 * model file before it creates an entity for it.
 */
#include "zem_editor_model/model_placement.hpp"

#include <system_error>

#include <fmt/format.h>

#include "zem_core/console.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/model_import.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace model_asset = zem_render::model_asset;

// Resolves symlinks and relative parts, so a root stored with an import can later be compared by
// plain equality. The caller must have checked that a project is open, because state.project is
// dereferenced here.
zem::Result<fs::path> canonical_root(const EditorState& state) {
  std::error_code ec;
  fs::path root = fs::canonical(state.project->resources.root(), ec);
  if (ec) return zem::fail(zem::Error(ec.message()).context(state.project->resources.root().string()));
  return root;
}

// Reads and checks the model file without keeping it; a manifest's
// warnings go to the Console.
zem::Result<void> check_model_file(EditorState& state, std::string_view path) {
  const zem_resource::Resources& resources = state.project->resources;
  if (model_asset::is_model_asset_path(path)) {
    auto asset = model_asset::read_model_asset(resources, path);
    if (!asset) return zem::fail(std::move(asset));
    // A world without a Console loses the warnings, but the check still succeeds.
    if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
      for (const std::string& warning : asset->warnings) zem_core::console_push(*console, 1, "models", warning);
    return {};
  }
  // A path that is not a manifest is loaded as OBJ. The mesh is dropped on return, since only
  // success or failure matters here.
  auto file = resources.resolve(path);
  if (!file) return zem::fail(std::move(file));
  auto mesh = model_asset::load_obj_file(*file);
  if (!mesh) return zem::fail(std::move(mesh));
  return {};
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

zem::Result<zem_ecs::Entity> place_model_object(EditorState& state, std::string_view path, const ViewPlace& place) {
  if (state.playing) return zem::fail("Stop play mode before placing a model");
  if (!state.project) return zem::fail("No project open");
  // The check runs before add_object, so an unreadable model leaves no half-made entity in the
  // scene.
  if (auto checked = check_model_file(state, path); !checked) return zem::fail(std::move(checked.error()));

  const zem_ecs::Entity entity = add_object(state, ObjectKind::Entity, std::nullopt, place);
  zem_ecs::World& world = state.app->world;
  world.insert(entity, zem_scene::Name{asset_object_name(path, "Model")});
  zem_gamesys::Model model;
  model.mesh = zem_gamesys::MeshKind::Cube;
  model.mesh_asset = std::string(path);
  model.color = {1.0f, 1.0f, 1.0f, 1.0f};
  world.insert(entity, std::move(model));
  return entity;
}

TakenImports take_model_imports(EditorState& state) {
  TakenImports taken;
  if (!state.model_import) return taken;
  std::vector<ModelImportResult> results = take_model_import_results(*state.model_import);
  // Set even when every result below turns out to be a failure or is dropped.
  taken.arrived = !results.empty();
  std::optional<fs::path> root;
  // The root is worked out once for the whole batch. Without a project, or if the lookup fails, it
  // stays empty: failed imports are still reported, and successful ones are skipped.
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
    // Play mode or a change of scene since the request cancels only the placement; the model stays
    // available. The path is moved out here, so the status text above has to be formatted first.
    if (result.placement && !state.playing && result.placement->scene == state.scene_path)
      taken.places.push_back(std::move(*result.outcome));
  }
  return taken;
}

}  // namespace zem_editor
