#include "zem_editor/asset_objects.hpp"

#include "zem_base/text.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace model_asset = zem_render::model_asset;

// Reads and checks the model file without keeping it; a manifest's
// warnings go to the Console.
zem::Result<void> check_model_file(EditorState& state, std::string_view path) {
  const zem_resource::Resources& resources = state.project->resources;
  if (model_asset::is_model_asset_path(path)) {
    auto asset = model_asset::read_model_asset(resources, path);
    if (!asset) return zem::fail(std::move(asset));
    if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
      for (const std::string& warning : asset->warnings) zem_core::console_push(*console, 1, "models", warning);
    return {};
  }
  auto file = resources.resolve(path);
  if (!file) return zem::fail(std::move(file));
  auto mesh = model_asset::load_obj_file(*file);
  if (!mesh) return zem::fail(std::move(mesh));
  return {};
}

}  // namespace

std::string asset_object_name(std::string_view path, std::string_view fallback) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (name.empty() || zem::text::invalid_utf8_at(name)) return std::string(fallback);
  return std::string(name);
}

zem::Result<void> add_model_object(EditorState& state, EditorView& view, std::string_view path) {
  if (state.playing) return zem::fail("Stop play mode before placing a model");
  if (!state.project) return zem::fail("No project open");
  if (auto checked = check_model_file(state, path); !checked) return checked;

  const zem_ecs::Entity entity = add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  zem_ecs::World& world = state.app->world;
  world.insert(entity, zem_scene::Name{asset_object_name(path, "Model")});
  zem_gamesys::Model model;
  model.mesh = zem_gamesys::MeshKind::Cube;
  model.mesh_asset = std::string(path);
  model.color = {1.0f, 1.0f, 1.0f, 1.0f};
  world.insert(entity, std::move(model));
  frame_selection(view, state);
  return {};
}

}  // namespace zem_editor
