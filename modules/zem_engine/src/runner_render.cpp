#include "runner_render.hpp"

#include <span>
#include <utility>

#include "zem_gamesys/terrain.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_render/terrain_mesh.hpp"

namespace zem_engine::runner::detail {

using zem_render::vulkan::GpuMesh;

zem::Result<void> prepare_game_frame(zem_render::vulkan::VulkanRenderer& renderer, const zem_graphics::Gfx& gfx,
                                     const zem_ecs::World& world) {
  // Terrain geometry is uploaded once per terrain entity; the main pass
  // skips terrains it has no mesh for.
  for (const auto& [entity, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    if (renderer.terrain_meshes.contains(entity)) continue;
    const zem_render::TerrainMesh mesh = zem_render::terrain_mesh(terrain);
    if (mesh.indices.empty()) continue;
    auto vertices = zem_graphics::resources::upload_buffer(
        gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, std::span<const zem_render::TerrainVertex>(mesh.vertices),
        "terrain vertices");
    if (!vertices) return zem::fail(std::move(vertices.error()));
    auto indices = zem_graphics::resources::upload_buffer(gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                                          std::span<const std::uint32_t>(mesh.indices),
                                                          "terrain indices");
    if (!indices) {
      zem_graphics::resources::destroy_buffer(*vertices, gfx);
      return zem::fail(std::move(indices.error()));
    }
    GpuMesh gpu;
    gpu.vertices = *vertices;
    gpu.indices = *indices;
    gpu.index_count = static_cast<std::uint32_t>(mesh.indices.size());
    gpu.vertex_count = static_cast<std::uint32_t>(mesh.vertices.size());
    renderer.terrain_meshes.emplace(entity, gpu);
  }
  return {};
}

zem::Result<void> record_game_frame(zem_render::vulkan::VulkanRenderer& renderer, const zem_graphics::Gfx& gfx,
                                    VkCommandBuffer cmd, const zem_render::vulkan::ViewTarget& target,
                                    const zem_render::draw::RenderView& view, const zem_ecs::World& world,
                                    std::uint64_t frame_id) {
  const std::uint32_t slot = zem_render::vulkan::next_view_slot(renderer, frame_id);
  auto recorded = zem_render::vulkan::record_main_pass(renderer, gfx, cmd, slot, target, view, world, false,
                                                       zem_render::vulkan::SceneShadow{});
  if (!recorded) return zem::fail(std::move(recorded.error()));
  return {};
}

}  // namespace zem_engine::runner::detail
