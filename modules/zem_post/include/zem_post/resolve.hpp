// Resolved post-processing settings and the one blending rule that turns
// post volumes into them: where a volume reaches (`influence`) and what it
// does there (`apply`). The post shader repeats the same rule per pixel.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_gamesys/post.hpp"

namespace zem_post::resolve {

using zem_gamesys::post::AoQuality;
using zem_gamesys::post::PostEffects;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::Tonemap;

// One resolved set of post settings; the defaults change nothing.
struct Settings {
  struct Color {
    float saturation = 1.0f;
    float contrast = 1.0f;
    float temperature = 0.0f;
    friend bool operator==(const Color&, const Color&) = default;
  } color;
  struct Exposure {
    float ev = 0.0f;
    Tonemap tonemap = Tonemap::None;
    friend bool operator==(const Exposure&, const Exposure&) = default;
  } exposure;
  struct Glow {
    float threshold = 1.0f;
    float intensity = 0.0f;
    float radius = 0.6f;
    friend bool operator==(const Glow&, const Glow&) = default;
  } glow;
  struct Focus {
    float distance = 10.0f;
    float range = 4.0f;
    float strength = 0.0f;
    friend bool operator==(const Focus&, const Focus&) = default;
  } focus;
  struct Ambient {
    float radius = 0.6f;
    float strength = 0.0f;
    AoQuality quality = AoQuality::Medium;
    friend bool operator==(const Ambient&, const Ambient&) = default;
  } ambient;
  struct Image {
    float fxaa = 0.0f;  // 0 off .. 1 on, so that it can blend
    float sharpen = 0.0f;
    friend bool operator==(const Image&, const Image&) = default;
  } image;
  struct Fog {
    float density = 0.0f;
    glm::vec3 tint{1.0f, 1.0f, 1.0f};
    float scattering = 0.0f;
    float max_distance = 100.0f;
    float shadow_samples = 12.0f;  // a count, held as a float so that it can blend
    float shadow_strength = 1.0f;
    float shadow_density = 1.0f;
    friend bool operator==(const Fog&, const Fog&) = default;
  } fog;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Where a volume sits: world points into its unit space, and its half size.
struct VolumeFrame {
  glm::mat4 to_local{1.0f};
  glm::vec3 half{0.5f};
};

// The frame of a volume on an entity with this world matrix: rotation and
// translation inverted, scale kept apart as the half extents.
VolumeFrame volume_frame(const glm::mat4& world);

// False for a frame made from a degenerate matrix (a zero or non-finite
// scale, NaN anywhere): such a Box or Sphere reaches nowhere.
bool frame_usable(const VolumeFrame& frame);

// The volume's weight at a world point, 0..1: its clamped weight inside the
// shape, fading smoothly to 0 over `blend_distance` outside it.
float influence(const PostVolume& volume, const VolumeFrame& frame, const glm::vec3& point);

// Blends one volume's effects into the settings with weight t (clamped to
// 0..1; 0 changes nothing). Groups in mode Inherit are left alone.
void apply(Settings& settings, const PostEffects& effects, float t);

// The AO sample count of a quality: 8, 16 or 32.
std::uint32_t ao_samples(AoQuality quality);

}  // namespace zem_post::resolve
