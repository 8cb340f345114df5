// The uniform blocks of the post shader as the CPU fills them. Their byte
// layout is that of the WGSL declarations in post_shader_source (vec4 and
// mat4x4 members only, so no padding).
#pragma once

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace zem_post {

// One resolved set of settings, eight vec4.
struct Params {
  glm::vec4 color{0.0f};      // saturation, contrast, temperature, 0
  glm::vec4 exposure{0.0f};   // ev, tonemap (1 filmic), 0, 0
  glm::vec4 glow{0.0f};       // threshold, intensity, radius, 0
  glm::vec4 focus{0.0f};      // distance, range, strength, 0
  glm::vec4 ambient{0.0f};    // radius, strength, AO sample count, 0
  glm::vec4 image{0.0f};      // fxaa 0..1, sharpen, 0, 0
  glm::vec4 fog{0.0f};        // density, tint rgb
  glm::vec4 fog_extra{0.0f};  // scattering, max distance, shadow samples, shadow strength
  friend bool operator==(const Params&, const Params&) = default;
};
static_assert(sizeof(Params) == 128);

// One object volume as the shader blends it per pixel.
struct Volume {
  glm::mat4 to_local{0.0f};
  glm::vec4 shape{0.0f};    // 1 sphere / 0 box, blend distance, weight, sphere radius
  glm::vec4 half{0.0f};     // box half extents
  glm::vec4 modes_a{0.0f};  // override of color, exposure, glow, focus (0 inherit, 1 on, 2 off)
  glm::vec4 modes_b{0.0f};  // override of ambient, image, fog; 0
  Params p;                 // the volume's own effect values, unclamped
  friend bool operator==(const Volume&, const Volume&) = default;
};
static_assert(sizeof(Volume) == 256);

inline constexpr std::size_t kMaxObjectVolumes = 8;

// The frame-wide block of every post pass of a view.
struct Post {
  glm::mat4 view_proj{0.0f};
  glm::mat4 inv_view_proj{0.0f};
  glm::vec4 camera_pos{0.0f};  // w 1 for an orthographic camera
  glm::vec4 camera_fwd{0.0f};
  glm::vec4 screen{0.0f};  // width, height, 1/width, 1/height
  glm::vec4 info{0.0f};    // object volume count, AO samples, NDC y-up flag, largest blur radius
  Params base;             // the camera's settings
  std::array<Volume, kMaxObjectVolumes> objects{};
  glm::vec4 light_dir{0.0f};  // direction the main light travels
  glm::vec4 light_color{0.0f};
  glm::mat4 shadow_view_proj{1.0f};  // the renderer puts its shadow map's matrix here
  glm::vec4 light_shadow{0.0f};      // volumetric shadows on, shadow strength, volumetric strength, fog shadow density
  friend bool operator==(const Post&, const Post&) = default;
};
static_assert(sizeof(Post) == 2480);

}  // namespace zem_post
