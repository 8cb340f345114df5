// Recording one view of the scene: its view slot, the scene shadow map
// (directional or spot light), the main pass and the post-processing passes.
// The only entry point through which the editor and the player draw a 3D
// view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vulkan.hpp"
#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/lights.hpp"
#include "zem_render/view.hpp"

namespace zem_render::vulkan {

// The camera summary post-processing reads.
struct PostCamera {
  glm::mat4 view_proj{1.0f};
  glm::vec3 position{0.0f};
  glm::vec3 forward{0.0f, 0.0f, -1.0f};
  std::uint8_t orthographic = 0;
  std::uint8_t flipped = 0;
};

PostCamera post_camera(const draw::RenderView& view, bool flip);

// The light that owns the scene shadow map of a view, with its matrix.
struct ShadowLight {
  glm::mat4 view_proj{1.0f};
  std::uint32_t code = 0;  // 1: the main directional light; k + 2: extra light k
};

// The first shadowed directional light with some radiance; else the first
// shadowed spot light with some radiance among the first eight others.
std::optional<ShadowLight> choose_shadow_light(std::span<const zem_gamesys::LightRecord> lights,
                                               const draw::RenderView& view);

// A directional light's box of 96 x 96 x 180 around a point 28 units ahead
// of the camera.
glm::mat4 directional_shadow_matrix(const glm::vec3& camera, const glm::vec3& forward, const glm::vec3& direction);
// A spot light's frustum over its cone and range.
glm::mat4 spot_shadow_matrix(const glm::vec3& position, const glm::vec3& direction, float cone_degrees, float range);

// Records one view into `target` (COLOR_ATTACHMENT_OPTIMAL before and after)
// inside a recording command buffer. Every view of one frame passes the same
// frame id; at most four views are recorded per frame, a fifth is refused.
// A zero-size target records nothing.
zem::Result<void> record_scene(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_id,
                               const ViewTarget& target, const draw::RenderView& view, const zem_ecs::World& world);

}  // namespace zem_render::vulkan
