// The game-interface overlay: textured triangle meshes measured in points,
// drawn over a finished view as the frame's last drawing, with one pipeline
// per target format, a font atlas and per-frame-slot buffers that only grow.
// Its input is a plain record that the interface runtime's draw data
// converts to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "vulkan.hpp"
#include "zem_base/error.hpp"
#include "zem_render_vulkan/overlay.hpp"

namespace zem_render::vulkan {

// Module name of the overlay's shader in errors and tools.
inline constexpr std::string_view kUiModuleName = "zem ui";

// The 16-byte push block of every item.
struct UiPush {
  glm::vec2 screen{0.0f};
  std::uint32_t flags = 0;  // 1: gamma-encode (target not sRGB); 2: premultiply a project image
  std::uint32_t pad = 0;
};
static_assert(sizeof(UiPush) == 16);

inline constexpr std::uint32_t kUiGammaEncode = 1;
inline constexpr std::uint32_t kUiStraightAlpha = 2;

// The overlay shader's WGSL text.
std::string_view ui_shader_source();

// False for the three 8-bit sRGB formats, true for every other one.
bool target_needs_gamma(VkFormat format);

// Bytes of a frame-slot buffer for `needed` bytes: the next power of two,
// never below 64 KiB.
std::uint64_t ui_buffer_size(std::uint64_t needed);

// An item's scissor in target pixels; none when it covers nothing.
std::optional<VkRect2D> ui_scissor(const glm::vec4& clip, const glm::vec2& points_to_pixels, std::uint32_t width,
                                   std::uint32_t height);

// Points to target pixels, per axis, for a target of this size.
glm::vec2 ui_scale(const OverlayDrawData& data, std::uint32_t width, std::uint32_t height);

// The overlay's state, made on first need.
zem::Result<InterfaceState*> ensure_interface_state(VulkanRenderer& renderer, const Gfx& gfx);

// Keeps the font atlas texture current (inside frame preparation).
void prepare_interface_atlas(VulkanRenderer& renderer, const Gfx& gfx, const OverlayDrawData* overlay);

// Records the overlay into a target in COLOR_ATTACHMENT_OPTIMAL layout (as
// record_scene leaves it), over what it already holds.
zem::Result<void> record_interface_pass(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd,
                                        std::uint32_t frame_index, const ViewTarget& target,
                                        const OverlayDrawData& overlay);

// Frees the overlay's state (teardown, after a device-idle wait).
void destroy_interface_state(VulkanRenderer& renderer, const Gfx& gfx);

}  // namespace zem_render::vulkan
