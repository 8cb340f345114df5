// The blocks the GPU reads: the 880-byte frame uniform block of every pass
// and the 128-byte per-draw block (push constants, or one instance record of
// an instanced draw). Layouts follow WGSL uniform rules; all little-endian
// 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace zem_render {

// One further light of the frame; the first slot of kind 0 ends the list.
struct ExtraLight {
  glm::vec4 position_range{0.0f};   // xyz world position, w range
  glm::vec4 direction_outer{0.0f};  // xyz unit direction it shines, w cos(spot half-angle)
  glm::vec4 color_kind{0.0f};       // rgb radiance, w 1 directional 2 point 3 spot (+0.5 ray-traced)
  glm::vec4 shadow_params{0.0f};    // x bias, y strength, z volume mask channel (<0 none), w receiver layers
  friend bool operator==(const ExtraLight&, const ExtraLight&) = default;
};
static_assert(sizeof(ExtraLight) == 64);

inline constexpr std::size_t kExtraLightCount = 8;

struct Frame {
  glm::mat4 view_proj{0.0f};
  glm::vec4 camera_pos{0.0f};
  glm::vec4 light_dir{0.0f};  // w: code of the light owning the shadow map (1 primary, i + 2 extra i)
  glm::vec4 light_color{0.0f};
  glm::vec4 params{0.0f};  // x lighting, y time, z grid plane XY, w grid fade
  glm::mat4 inv_view_proj{0.0f};
  ExtraLight lights[kExtraLightCount]{};
  glm::mat4 shadow_view_proj{0.0f};
  glm::vec4 sky_top{0.0f};      // w sky enabled
  glm::vec4 sky_horizon{0.0f};  // w star brightness
  glm::vec4 sky_bottom{0.0f};   // w sky multiplier
  glm::vec4 sky_sun{0.0f};      // w sky phase
  glm::vec4 ray_flags{0.0f};    // x primary ray-traced, y ray queries ready, z bias, w strength
  glm::vec4 volumetric_flags{0.0f};
  glm::vec4 volume{0.0f};  // x mask valid, y primary channel, z primary receiver layers
  friend bool operator==(const Frame&, const Frame&) = default;
};
static_assert(sizeof(Frame) == 880);
static_assert(offsetof(Frame, view_proj) == 0);
static_assert(offsetof(Frame, camera_pos) == 64);
static_assert(offsetof(Frame, light_dir) == 80);
static_assert(offsetof(Frame, light_color) == 96);
static_assert(offsetof(Frame, params) == 112);
static_assert(offsetof(Frame, inv_view_proj) == 128);
static_assert(offsetof(Frame, lights) == 192);
static_assert(offsetof(Frame, shadow_view_proj) == 704);
static_assert(offsetof(Frame, sky_top) == 768);
static_assert(offsetof(Frame, sky_horizon) == 784);
static_assert(offsetof(Frame, sky_bottom) == 800);
static_assert(offsetof(Frame, sky_sun) == 816);
static_assert(offsetof(Frame, ray_flags) == 832);
static_assert(offsetof(Frame, volumetric_flags) == 848);
static_assert(offsetof(Frame, volume) == 864);

// Frame blocks sit in 1024-byte slots of the frame uniform buffer.
inline constexpr std::size_t kFrameSlotSize = 1024;

// The per-draw block: model matrix (object to world, column-major), linear
// colour with alpha, and three vectors whose meaning depends on the draw.
struct InstanceData {
  glm::mat4 model{1.0f};
  glm::vec4 color{1.0f};
  glm::vec4 extra{0.0f};
  glm::vec4 surface{0.0f};
  glm::vec4 emission{0.0f};
  friend bool operator==(const InstanceData&, const InstanceData&) = default;
};
static_assert(sizeof(InstanceData) == 128);
static_assert(offsetof(InstanceData, model) == 0);
static_assert(offsetof(InstanceData, color) == 64);
static_assert(offsetof(InstanceData, extra) == 80);
static_assert(offsetof(InstanceData, surface) == 96);
static_assert(offsetof(InstanceData, emission) == 112);

// The same 128 bytes pushed as push constants.
using Push = InstanceData;

}  // namespace zem_render
