// Frame preparation: once per frame, before the frame's command buffer is
// begun, the renderer's GPU caches are brought in line with the entity store
// and the project files (terrain meshes, grass heights, deformed meshes,
// imported models, material shaders, textures, the interface atlas).
// Uploads are synchronous; nothing here records into a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vulkan.hpp"
#include "vulkan_ui.hpp"
#include "zem_ecs/world.hpp"

namespace zem_render::vulkan {

// Brings every cache up to date. Never fails: problems are logged (target
// "zem_render::vulkan") or written to the Console with source "render", and
// the item is skipped. Must not run while a frame is being recorded. It also
// starts a new frame's view count, so that a frame whose submission failed
// never leaves the view slots of the next one out of step.
void prepare_frame(VulkanRenderer& renderer, const Gfx& gfx, const zem_ecs::World& world,
                   const OverlayDrawData* overlay = nullptr);

// Replaces the clock of the reload throttles and restarts both timers.
void set_renderer_clock(VulkanRenderer& renderer, RendererClock clock);

// ---- the steps, also callable on their own ----

// The retired-mesh queue: frees every mesh retired at least four frames ago.
void release_retired_meshes(VulkanRenderer& renderer, const Gfx& gfx);

// Material shaders in use: loaded, reloaded when their file changes
// (compared at most every 0.7 s), evicted when out of use or when the
// project changed.
void prepare_material_shaders(VulkanRenderer& renderer, const Gfx& gfx, const zem_ecs::World& world,
                              const zem_resource::Resources& resources);

// The image paths the frame needs, in load order: model, model-material,
// sprite, particle and fog textures sorted, then the overlay's images.
std::vector<std::string> texture_paths_in_use(const VulkanRenderer& renderer, const zem_ecs::World& world,
                                              const zem_resource::Resources& resources, const OverlayDrawData* overlay);

// The texture cache: emptied when the project root changes; each path
// loaded on first use and reloaded when its file changes (compared at most
// every 0.7 s); a failed load is not retried until the file changes.
void prepare_textures(VulkanRenderer& renderer, const Gfx& gfx, const zem_ecs::World& world,
                      const zem_resource::Resources& resources, const OverlayDrawData* overlay);

// A throttle timer fires when more than 0.7 s have passed since it was set
// (a clock that went backwards never fires); firing sets it to `now`.
bool reload_timer_fires(std::chrono::steady_clock::time_point& timer, std::chrono::steady_clock::time_point now);

}  // namespace zem_render::vulkan
