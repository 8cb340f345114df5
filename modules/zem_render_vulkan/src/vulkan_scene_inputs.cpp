// What the main pass takes from the world and the view before recording.
#include "vulkan.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/view.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_render::vulkan {

// Gathers a snapshot of the world and the view, so that recording the main pass can work from one
// MainPassInputs value. The draw lists and frame block come from the shared draw helpers, view
// settings are copied over, and grass is collected per active entity. The second function builds
// this snapshot and passes it straight to the overload that records.
MainPassInputs main_pass_inputs(const VulkanRenderer& renderer, const draw::RenderView& view,
                                const zem_ecs::World& world) {
  MainPassInputs in;
  auto resources = world.try_resource<zem_resource::Resources>();
  // Resources are optional: the lists are built with a null pointer when the world has none.
  in.lists = draw::build_draw_lists(world, view, resources ? resources.get() : nullptr, renderer.model_cache);
  in.resources = resources ? std::optional<zem_resource::Resources>(*resources) : std::nullopt;
  in.frame = draw::build_frame(world, view);
  in.clear_color = view.clear_color;
  in.camera_position = view.camera_position;
  in.grid_fade = view.grid_fade;
  in.grid_plane = view.grid_plane;
  in.backdrop = view.backdrop;
  in.wireframe = view.wireframe;
  in.water_origin = water_surface_origin(world);
  // Without a SkyFrame, sky_enabled keeps its default.
  if (auto sky = world.try_resource<SkyFrame>()) in.sky_enabled = sky->enabled;
  for (const auto& [entity, grass] : world.iter<TerrainGrass>()) {
    if (!zem_scene::is_active_in_hierarchy(world, entity)) continue;
    // The grass entity refers to its terrain by another entity. If that one lacks a Terrain or a
    // GlobalTransform, the patch is skipped rather than failing the pass.
    auto terrain = world.get<zem_gamesys::terrain::Terrain>(grass.terrain);
    auto transform = world.get<zem_scene::GlobalTransform>(grass.terrain);
    if (!terrain || !transform) continue;
    auto counts = grass_grid_counts(grass.spacing, *terrain, transform->matrix);
    // No counts means no grid to draw, so the patch is left out.
    if (!counts) continue;
    in.grass.push_back({grass.terrain, grass.shader, transform->matrix, counts->first, counts->second, terrain->size,
                        terrain->resolution, grass.length});
  }
  return in;
}

zem::Result<std::uint64_t> record_main_pass(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd,
                                            std::uint32_t view_slot, const ViewTarget& target,
                                            const draw::RenderView& view, const zem_ecs::World& world, bool keep_depth,
                                            const SceneShadow& shadow) {
  MainPassInputs inputs = main_pass_inputs(renderer, view, world);
  return record_main_pass(renderer, gfx, cmd, view_slot, target, inputs, keep_depth, shadow);
}

}  // namespace zem_render::vulkan
