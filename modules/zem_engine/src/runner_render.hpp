// The runner's use of the renderer, kept in one place: what a frame
// prepares before its command buffer and what it records into it.
#pragma once

#include <cstdint>
#include <optional>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_render/view.hpp"
#include "zem_render_vulkan/renderer.hpp"

namespace zem_engine::runner::detail {

// The game interface of this frame as the renderer draws it; none when the
// interfaces produced nothing.
std::optional<zem_render::vulkan::OverlayDrawData> interface_overlay(const zem_ecs::World& world);

// Inserts the drawing area the interface runtime lays out on (replacing
// the previous one); scale below 0.1 counts as 0.1.
void insert_ui_screen(zem_ecs::World& world, float physical_width, float physical_height, float scale);

// Records the scene, then the game interface overlay, into a target in
// colour-attachment layout (left in that layout).
zem::Result<void> record_game_frame(zem_render::vulkan::Renderer& renderer, VkCommandBuffer cmd,
                                    const zem_render::vulkan::ViewTarget& target,
                                    const zem_render::draw::RenderView& view, const zem_ecs::World& world,
                                    const zem_render::vulkan::OverlayDrawData* overlay, std::uint64_t frame_id);

}  // namespace zem_engine::runner::detail
