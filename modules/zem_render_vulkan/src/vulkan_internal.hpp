// Helpers shared by the renderer's own source files.
#pragma once

#include <cmath>

#include <glm/mat4x4.hpp>

#include "vulkan.hpp"
#include "zem_base/log.hpp"

namespace zem_render::vulkan {

// The renderer's log.
inline auto render_log() { return zem::log::target("zem_render::vulkan"); }

// Every element of m is a finite number.
inline bool finite_matrix(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

// One descriptor set of the given bind group's layout from the renderer's pool.
zem::Result<VkDescriptorSet> allocate_set(VulkanRenderer& renderer, const Gfx& gfx, std::uint32_t group);

// Vertex inputs of the built-in module: mesh vertices (binding 0, 32 bytes),
// instance records (binding 1, 128 bytes), coloured terrain vertices (44).
const zem_graphics::pipeline::VertexLayout& mesh_vertex_layout();
const zem_graphics::pipeline::VertexLayout& instance_vertex_layout();
const zem_graphics::pipeline::VertexLayout& terrain_vertex_layout();

// The state every scene pipeline of a colour format shares.
zem_graphics::pipeline::PipelineDesc scene_pipeline_desc(const VulkanRenderer& renderer, VkFormat color_format);

// Adds an error line with source "render" to the world's Console, if any.
void console_error(const zem_ecs::World& world, std::string text);
// Waits until nothing submitted can still use what is about to be freed.
void wait_device_idle(const Gfx& gfx);
// Equal paths: the same bytes, or (a leading "/" aside) the same components.
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Usage bits every cached mesh buffer gets besides vertex or index use:
// storage, and on devices with acceleration structures (ray pipelines or ray
// queries) device address and acceleration-structure build input.
VkBufferUsageFlags mesh_buffer_usage(const Gfx& gfx);

// The GPU mesh a draw uses (primitive, imported model part, deformed
// mesh); null for the water grid or a mesh that is not loaded.
const GpuMesh* draw_mesh(const VulkanRenderer& renderer, const zem_resource::Resources* resources,
                         const draw::MeshDraw& item);
// The draw's texture set, the white texture when it has none loaded.
VkDescriptorSet draw_texture_set(const VulkanRenderer& renderer, const draw::MeshDraw& item);

// A view target's two group-2 sets with this volume mask view (the white
// texture for none); both sets are freed again when the second fails.
zem::Result<SceneImageSets> make_scene_image_sets(VulkanRenderer& renderer, const Gfx& gfx,
                                                  const ViewTargetEntry& entry, VkImageView volume_mask);

// Destroys the images of a view-target entry (its sets belong to the pool).
void destroy_view_target(ViewTargetEntry& entry, const Gfx& gfx);

}  // namespace zem_render::vulkan
