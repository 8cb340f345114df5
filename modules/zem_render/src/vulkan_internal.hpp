// Helpers shared by the renderer's own source files.
#pragma once

#include "zem_render/vulkan.hpp"

namespace zem_post {
struct PostFrame;
}

namespace zem_render::vulkan {

// Records the main pass into the post scene colour target and then the
// planned passes, the last of them into the view's target.
zem::Result<void> record_post(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_id,
                              std::uint32_t slot, const ViewTarget& target, const MainPassInputs& inputs,
                              const SceneShadow& shadow, const zem_post::PostFrame& plan);
// Frees the post loop's objects (after a device-idle wait).
void destroy_record_post(VulkanRenderer& renderer, const Gfx& gfx);

// One descriptor set of the given bind group's layout from the renderer's pool.
zem::Result<VkDescriptorSet> allocate_set(VulkanRenderer& renderer, const Gfx& gfx, std::uint32_t group);

// Vertex inputs of the built-in module: mesh vertices (binding 0, 32 bytes),
// instance records (binding 1, 128 bytes), coloured terrain vertices (44).
const zem_graphics::pipeline::VertexLayout& mesh_vertex_layout();
const zem_graphics::pipeline::VertexLayout& instance_vertex_layout();
const zem_graphics::pipeline::VertexLayout& terrain_vertex_layout();

// The state every scene pipeline of a colour format shares.
zem_graphics::pipeline::PipelineDesc scene_pipeline_desc(const VulkanRenderer& renderer, VkFormat color_format);

// Usage bits every cached mesh buffer gets besides vertex or index use:
// storage, and with ray-tracing pipelines device address and acceleration-
// structure build input.
VkBufferUsageFlags mesh_buffer_usage(const Gfx& gfx);

// The GPU mesh a draw uses (primitive, imported model part, deformed
// mesh); null for the water grid or a mesh that is not loaded.
const GpuMesh* draw_mesh(const VulkanRenderer& renderer, const zem_resource::Resources* resources,
                         const draw::MeshDraw& item);
// The draw's texture set, the white texture when it has none loaded.
VkDescriptorSet draw_texture_set(const VulkanRenderer& renderer, const draw::MeshDraw& item);

// Destroys the images of a view-target entry (its sets belong to the pool).
void destroy_view_target(ViewTargetEntry& entry, const Gfx& gfx);

}  // namespace zem_render::vulkan
