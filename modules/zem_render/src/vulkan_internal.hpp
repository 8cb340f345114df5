// Helpers shared by the renderer's own source files.
#pragma once

#include "zem_render/vulkan.hpp"

namespace zem_render::vulkan {

// One descriptor set of the given bind group's layout from the renderer's pool.
zem::Result<VkDescriptorSet> allocate_set(VulkanRenderer& renderer, const Gfx& gfx, std::uint32_t group);

// Destroys the images of a view-target entry (its sets belong to the pool).
void destroy_view_target(ViewTargetEntry& entry, const Gfx& gfx);

}  // namespace zem_render::vulkan
