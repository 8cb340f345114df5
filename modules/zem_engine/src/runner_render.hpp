// The runner's use of the renderer, kept in one place: what a frame
// prepares before its command buffer and what it records into it.
#pragma once

#include <cstdint>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_render/view.hpp"
#include "zem_render/vulkan.hpp"

namespace zem_engine::runner::detail {

// Brings the frame's GPU data up to date with the world (before recording).
zem::Result<void> prepare_game_frame(zem_render::vulkan::VulkanRenderer& renderer, const zem_graphics::Gfx& gfx,
                                     const zem_ecs::World& world);

// Records the scene, then the game interface overlay, into a target in
// colour-attachment layout (left in that layout).
zem::Result<void> record_game_frame(zem_render::vulkan::VulkanRenderer& renderer, const zem_graphics::Gfx& gfx,
                                    VkCommandBuffer cmd, const zem_render::vulkan::ViewTarget& target,
                                    const zem_render::draw::RenderView& view, const zem_ecs::World& world,
                                    std::uint64_t frame_id);

}  // namespace zem_engine::runner::detail
