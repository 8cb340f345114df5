/*
 * Computes where a post volume reaches and blends its effects into a set of settings. A world
 * matrix first becomes a frame, a rigid transform with the half extents kept apart; the frame and
 * a point give a weight, and that weight drives the blend. Degenerate matrices are not rejected
 * when the frame is built: their NaN or zero values are carried along, and the usability test
 * turns them into weight 0. Blending is cumulative, so the order in which volumes are applied
 * changes the result.
 */
#include "zem_post/resolve.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace zem_post::resolve {
namespace {

using zem_gamesys::post::Override;
using zem_gamesys::post::VolumeShape;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Rotation of an orthonormal basis (columns) as a quaternion; the branch
// follows the signs of the diagonal terms so that the divisor stays large.
glm::quat rotation_of(const glm::mat3& m) {
  // r(i, j): row i, column j.
  auto r = [&](int i, int j) { return m[j][i]; };
  // In each branch t is four times the square of one quaternion component, and at least 1 for a
  // finite basis. Scaling by 0.5 / sqrt(t) then gives unit length: the identity has t = 4, k =
  // 0.25 and w = 1.
  float t = 0.0f;
  glm::quat q;
  if (r(2, 2) < 0.0f) {
    if (r(0, 0) > r(1, 1)) {
      t = 1.0f + r(0, 0) - r(1, 1) - r(2, 2);
      q = glm::quat(r(2, 1) - r(1, 2), t, r(0, 1) + r(1, 0), r(0, 2) + r(2, 0));
    } else {
      t = 1.0f - r(0, 0) + r(1, 1) - r(2, 2);
      q = glm::quat(r(0, 2) - r(2, 0), r(0, 1) + r(1, 0), t, r(1, 2) + r(2, 1));
    }
  } else {
    if (r(0, 0) < -r(1, 1)) {
      t = 1.0f - r(0, 0) - r(1, 1) + r(2, 2);
      q = glm::quat(r(1, 0) - r(0, 1), r(0, 2) + r(2, 0), r(1, 2) + r(2, 1), t);
    } else {
      t = 1.0f + r(0, 0) + r(1, 1) + r(2, 2);
      q = glm::quat(t, r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
    }
  }
  const float k = 0.5f / std::sqrt(t);
  return glm::quat(q.w * k, q.x * k, q.y * k, q.z * k);
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float largest(const glm::vec3& v) { return std::max({v.x, v.y, v.z}); }

}  // namespace

VolumeFrame volume_frame(const glm::mat4& world) {
  const glm::vec3 c0(world[0]);
  const glm::vec3 c1(world[1]);
  const glm::vec3 c2(world[2]);
  const glm::vec3 c3(world[3]);
  // A negative determinant means a mirrored basis, which no quaternion can express. Moving the
  // sign into scale.x leaves a proper rotation: scale -2, 1, 1 yields unrotated axes and half
  // extents 1, 0.5, 0.5.
  const float det = glm::dot(glm::cross(c1, c2), c0);
  float sign = det < 0.0f ? -1.0f : 1.0f;
  // NaN compares false with 0 and would leave sign at 1. Passing it on makes half.x NaN, so
  // frame_usable rejects the frame.
  if (std::isnan(det)) sign = det;
  const glm::vec3 scale(sign * glm::length(c0), glm::length(c1), glm::length(c2));
  // A zero scale divides 0 by 0 here, and the NaN reaches to_local. The columns are taken as
  // perpendicular; shear is not represented.
  const glm::mat3 axes(c0 / scale.x, c1 / scale.y, c2 / scale.z);
  glm::mat4 placed = glm::mat4_cast(rotation_of(axes));
  placed[3] = glm::vec4(c3, 1.0f);
  // std::abs, not glm::abs: the latter flips the sign of a NaN, which would
  // sort a NaN-sized volume below every other instead of above.
  const glm::vec3 half(std::abs(scale.x) * 0.5f, std::abs(scale.y) * 0.5f, std::abs(scale.z) * 0.5f);
  // Scale is left out of to_local, so local distances remain in world units and compare directly
  // with blend_distance. For an entity at x = 10 with scale 4, world x = 13 maps to local 3, which
  // is 1 beyond the half extent of 2.
  return {glm::inverse(placed), half};
}

bool frame_usable(const VolumeFrame& frame) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(frame.to_local[c][r])) return false;
    }
  }
  return finite(frame.half) && frame.half.x > 0.0f && frame.half.y > 0.0f && frame.half.z > 0.0f;
}

float influence(const PostVolume& volume, const VolumeFrame& frame, const glm::vec3& point) {
  float d = 0.0f;
  if (volume.shape != VolumeShape::Global) {
    if (!frame_usable(frame)) return 0.0f;
    const glm::vec3 q(frame.to_local * glm::vec4(point, 1.0f));
    if (volume.shape == VolumeShape::Box) {
      // Only axes on which the point lies outside contribute, so d is 0 anywhere in the box and
      // the straight distance to its surface elsewhere.
      d = glm::length(glm::max(glm::abs(q) - frame.half, glm::vec3(0.0f)));
    } else {
      d = std::max(glm::length(q) - largest(frame.half), 0.0f);
    }
  }
  const float w = std::clamp(volume.weight, 0.0f, 1.0f);
  if (d <= 0.0f) return w;
  // The point is outside here, so no blend distance means a hard edge; returning also avoids
  // dividing by 0.
  if (volume.blend_distance <= 0.0f) return 0.0f;
  const float x = std::clamp(1.0f - d / volume.blend_distance, 0.0f, 1.0f);
  // Smoothstep falloff. At d = 1 with blend distance 4 and weight 1, x is 0.75 and the result
  // about 0.84.
  return w * x * x * (3.0f - 2.0f * x);
}

void apply(Settings& s, const PostEffects& e, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // Written as a negation so that a NaN weight also returns and cannot spread into the settings.
  if (!(t > 0.0f)) return;
  // Tonemap and AO quality cannot be interpolated, so they switch once the weight reaches one
  // half.
  const bool half_way = t >= 0.5f;

  if (e.color.mode == Override::On) {
    s.color.saturation = lerp(s.color.saturation, e.color.saturation, t);
    s.color.contrast = lerp(s.color.contrast, e.color.contrast, t);
    s.color.temperature = lerp(s.color.temperature, e.color.temperature, t);
  } else if (e.color.mode == Override::Off) {
    s.color.saturation = lerp(s.color.saturation, 1.0f, t);
    s.color.contrast = lerp(s.color.contrast, 1.0f, t);
    s.color.temperature = lerp(s.color.temperature, 0.0f, t);
  }

  if (e.exposure.mode == Override::On) {
    s.exposure.ev = lerp(s.exposure.ev, e.exposure.ev, t);
    if (half_way) s.exposure.tonemap = e.exposure.tonemap;
  } else if (e.exposure.mode == Override::Off) {
    s.exposure.ev = lerp(s.exposure.ev, 0.0f, t);
    if (half_way) s.exposure.tonemap = Tonemap::None;
  }

  if (e.glow.mode == Override::On) {
    s.glow.threshold = lerp(s.glow.threshold, e.glow.threshold, t);
    s.glow.intensity = lerp(s.glow.intensity, e.glow.intensity, t);
    s.glow.radius = lerp(s.glow.radius, e.glow.radius, t);
  } else if (e.glow.mode == Override::Off) {
    // Off fades only the intensity. Threshold and radius keep their values, so the glow does not
    // change shape while it fades; focus and ambient treat their strength likewise.
    s.glow.intensity = lerp(s.glow.intensity, 0.0f, t);
  }

  if (e.focus.mode == Override::On) {
    s.focus.distance = lerp(s.focus.distance, e.focus.distance, t);
    s.focus.range = lerp(s.focus.range, e.focus.range, t);
    s.focus.strength = lerp(s.focus.strength, e.focus.strength, t);
  } else if (e.focus.mode == Override::Off) {
    s.focus.strength = lerp(s.focus.strength, 0.0f, t);
  }

  if (e.ambient.mode == Override::On) {
    s.ambient.radius = lerp(s.ambient.radius, e.ambient.radius, t);
    s.ambient.strength = lerp(s.ambient.strength, e.ambient.strength, t);
    if (half_way) s.ambient.quality = e.ambient.quality;
  } else if (e.ambient.mode == Override::Off) {
    s.ambient.strength = lerp(s.ambient.strength, 0.0f, t);
  }

  if (e.image.mode == Override::On) {
    s.image.fxaa = lerp(s.image.fxaa, e.image.fxaa ? 1.0f : 0.0f, t);
    s.image.sharpen = lerp(s.image.sharpen, e.image.sharpen, t);
  } else if (e.image.mode == Override::Off) {
    s.image.fxaa = lerp(s.image.fxaa, 0.0f, t);
    s.image.sharpen = lerp(s.image.sharpen, 0.0f, t);
  }

  if (e.fog.mode == Override::On) {
    s.fog.density = lerp(s.fog.density, e.fog.density, t);
    s.fog.tint = s.fog.tint + (e.fog.tint - s.fog.tint) * t;
    s.fog.scattering = lerp(s.fog.scattering, e.fog.scattering, t);
    // Fog inputs are limited before blending, so an out-of-range volume value cannot pull the
    // result past the limit.
    s.fog.max_distance = lerp(s.fog.max_distance, std::max(e.fog.max_distance, 0.0f), t);
    // Not rounded: from 12 towards 20 at t = 0.25 gives 14, and other weights may give fractions.
    s.fog.shadow_samples = lerp(s.fog.shadow_samples, static_cast<float>(e.fog.shadow_samples), t);
    s.fog.shadow_strength = lerp(s.fog.shadow_strength, std::clamp(e.fog.shadow_strength, 0.0f, 8.0f), t);
    s.fog.shadow_density = lerp(s.fog.shadow_density, std::clamp(e.fog.shadow_density, 0.0f, 8.0f), t);
  } else if (e.fog.mode == Override::Off) {
    s.fog.density = lerp(s.fog.density, 0.0f, t);
    s.fog.scattering = lerp(s.fog.scattering, 0.0f, t);
  }
}

std::uint32_t ao_samples(AoQuality quality) {
  switch (quality) {
    case AoQuality::Low:
      return 8;
    case AoQuality::High:
      return 32;
    // Covers Medium and any value outside the enumerators.
    default:
      return 16;
  }
}

}  // namespace zem_post::resolve
