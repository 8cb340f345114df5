/*
 * Turns a view, its lights and its casters into a ShadowPlan that lists, for each chosen light and
 * each of its samples, which casters to extrude and how. plan_shadow_volumes ranks the lights
 * against the frustum, computes the casters' bounding spheres once, then filters them per light
 * and sorts them by distance. Each sample splits the accepted casters into a cached set of settled
 * static ones and a dynamic set of the rest. Both sets get a hash key over the light and caster
 * data that shape their volumes, which is how an unchanged set can be recognised later. Nothing is
 * kept here between calls; the frame history comes in through CasterCache, and rejections are
 * added to ShadowPlanStats.
 */
#include "zem_shadow/plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "zem_base/siphash.hpp"

namespace zem_shadow {

using zem::SipHasher13;
using zem_gamesys::LightKind;

namespace {

// Orders floats as IEEE 754 totalOrder does (-NaN < -inf < ... < +inf < NaN).
std::int32_t total_order_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  // For a negative float this flips the bits below the sign, since a larger magnitude must sort
  // lower. -1.0 (0xBF800000) becomes 0xC07FFFFF and -2.0 (0xC0000000) becomes 0xBFFFFFFF, which is
  // smaller as a signed integer. Positive floats stay unchanged. The sorts need this because a
  // plain < with NaN is not a valid ordering.
  i ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
  return i;
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Gives no value for a zero, NaN or overflowing length, so each caller has to choose its own
// fallback. Writing the test as !(len > 0) is what catches NaN.
std::optional<glm::vec3> normalized(const glm::vec3& v) {
  const float len = glm::length(v);
  if (!(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
  const glm::vec3 n = v / len;
  if (!finite(n)) return std::nullopt;
  return n;
}

glm::vec4 row(const glm::mat4& m, int r) { return {m[0][r], m[1][r], m[2][r], m[3][r]}; }

Plane normalize_plane(const glm::vec4& p) {
  // The lower limit avoids dividing by zero when a row has no normal, as with the far plane of an
  // infinite projection. Its positive w then becomes a huge distance, so that plane rejects
  // nothing.
  const float len = std::max(glm::length(glm::vec3(p)), 1e-20f);
  return p / len;
}

float signed_distance(const Plane& p, const glm::vec3& x) { return glm::dot(glm::vec3(p), x) + p.w; }

bool sphere_not_behind(const Plane& p, const glm::vec3& centre, float radius) {
  return signed_distance(p, centre) >= -radius;
}

// A plane through `point` with a normal of at least 1e-8 before
// normalisation, oriented so that `inside` is not behind it.
std::optional<Plane> oriented_plane(const glm::vec3& normal, const glm::vec3& point, const glm::vec3& inside) {
  const float len = glm::length(normal);
  if (!(len >= 1e-8f) || !std::isfinite(len)) return std::nullopt;
  glm::vec3 n = normal / len;
  Plane p(n, -glm::dot(n, point));
  if (signed_distance(p, inside) < 0.0f) p = -p;
  return p;
}

struct Candidate {
  std::uint32_t caster = 0;
  glm::vec3 centre{0.0f};
  float radius = 0.0f;
  float distance = 0.0f;
};

// Decides which set a caster joins. It must have mobility 0, the light must allow static caching,
// and its last recorded change must be at least kSettleFrames old; no entry, or a changed_frame of
// 0, counts as settled. accept_casters and plan_sample both ask this, so the cache must not change
// while a plan is built.
bool settled_static(const CasterInstance& c, const ShadowLight& light, const CasterCache& cache) {
  if (c.mobility != 0 || !light.shadow.static_caching) return false;
  auto it = cache.entries.find(c.entity);
  if (it == cache.entries.end()) return true;
  return it->second.changed_frame == 0 || it->second.changed_frame + kSettleFrames <= cache.frame;
}

void feed_matrix(SipHasher13& h, const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) h.write_f32(m[c][r]);
  }
}

}  // namespace

// The smallest ratio of sphere radius to camera distance that still casts a shadow. At a distance
// of 100, Low drops radii under 1.2 and Medium those under 0.4, while High drops none.
float quality_skip_ratio(zem_gamesys::ShadowQuality quality) {
  switch (quality) {
    case zem_gamesys::ShadowQuality::Low:
      return 0.012f;
    case zem_gamesys::ShadowQuality::Medium:
      return 0.004f;
    case zem_gamesys::ShadowQuality::High:
      break;
  }
  return 0.0f;
}

// Takes the planes from the rows of the matrix, with normals pointing inwards. Clip depth runs
// from 0 to w, so one depth plane is r2 alone and the other is r3 - r2. Reversed depth only swaps
// which of them is near, so the same six planes serve both.
std::array<Plane, 6> frustum_planes(const glm::mat4& m) {
  const glm::vec4 r0 = row(m, 0), r1 = row(m, 1), r2 = row(m, 2), r3 = row(m, 3);
  return {normalize_plane(r3 + r0), normalize_plane(r3 - r0), normalize_plane(r3 + r1),
          normalize_plane(r3 - r1), normalize_plane(r2),      normalize_plane(r3 - r2)};
}

// Unprojects the corners of the near plane, which lies at depth 1 when depth is reversed. The
// corners go around the rectangle in order, and needs_caps relies on that when it pairs corner i
// with i + 1 as an edge.
std::array<glm::vec3, 4> near_rectangle(const glm::mat4& view_proj, bool reverse_depth) {
  const glm::mat4 inverse = glm::inverse(view_proj);
  const float z = reverse_depth ? 1.0f : 0.0f;
  const std::array<glm::vec2, 4> xy = {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)};
  std::array<glm::vec3, 4> out;
  for (int i = 0; i < 4; ++i) {
    const glm::vec4 p = inverse * glm::vec4(xy[i], z, 1.0f);
    out[i] = glm::vec3(p) / p.w;
  }
  return out;
}

// The volume is treated as the hull of a near and a far sphere. It is rejected only when one
// single plane has both spheres behind it; if different planes exclude them, the space between may
// still cross the view. The test can therefore keep a hidden volume.
bool caster_visible(const std::array<Plane, 6>& planes, const glm::vec3& near_centre, float near_radius,
                    const glm::vec3& far_centre, float far_radius) {
  for (const Plane& p : planes) {
    if (!sphere_not_behind(p, near_centre, near_radius) && !sphere_not_behind(p, far_centre, far_radius)) {
      return false;
    }
  }
  return true;
}

// Tells whether the caster may reach the space between the light and the near rectangle, where its
// shadow could cover the camera and z-pass counting would go wrong. That space is bounded by
// planes, and the answer is yes unless the sphere lies wholly behind one of them. Degenerate
// geometry also answers yes or leaves a plane out, so doubt ends in caps, which cost more vertices
// but stay correct.
bool needs_caps(const std::array<glm::vec3, 4>& c, const SampleLight& light, const glm::vec3& centre, float radius,
                float bias) {
  const glm::vec3 mean = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
  const glm::vec3 l(light.x, light.y, light.z);
  std::vector<Plane> planes;
  planes.reserve(6);
  if (light.positional != 0) {
    // The average of the four corners and the light lies inside the pyramid they form, so it can
    // orient the side planes.
    const glm::vec3 q = (4.0f * mean + l) / 5.0f;
    for (int i = 0; i < 4; ++i) {
      auto p = oriented_plane(glm::cross(c[i] - l, c[(i + 1) % 4] - l), l, q);
      if (!p) return true;
      planes.push_back(*p);
    }
    auto near = oriented_plane(glm::cross(c[1] - c[0], c[2] - c[0]), c[0], l);
    if (!near) return true;
    planes.push_back(*near);
    if (auto axis = normalized(mean - l)) {
      const bool ahead =
          std::all_of(c.begin(), c.end(), [&](const glm::vec3& k) { return glm::dot(k - l, *axis) > 0.0f; });
      // With every corner in front of the light, a plane through the light facing the rectangle
      // also rules out casters behind the light.
      if (ahead) planes.push_back(Plane(*axis, -glm::dot(*axis, l)));
    }
  } else {
    auto d = normalized(l);
    if (!d) return true;
    // A directional light stores the direction its rays travel, so one step against it from the
    // rectangle's centre lies on the light's side.
    const glm::vec3 q = mean - *d;
    for (int i = 0; i < 4; ++i) {
      if (auto p = oriented_plane(glm::cross(c[(i + 1) % 4] - c[i], *d), c[i], q)) planes.push_back(*p);
    }
    const glm::vec3 n = glm::cross(c[1] - c[0], c[2] - c[0]);
    // When the light runs almost along the near plane, that plane no longer separates casters
    // reliably and is left out.
    if (auto p = oriented_plane(n, c[0], q); p && std::abs(glm::dot(glm::vec3(*p), *d)) > 1e-4f) planes.push_back(*p);
  }
  if (planes.empty()) return true;
  // The bias and a small margin widen the sphere, so a caster just touching a plane still gets
  // caps. A radius of 2 with a bias of 0.02 reaches 2.021.
  const float reach = radius + std::abs(bias) + 0.001f;
  return std::all_of(planes.begin(), planes.end(),
                     [&](const Plane& p) { return signed_distance(p, centre) >= -reach; });
}

std::optional<ScissorRect> light_scissor(const glm::mat4& view_proj, const glm::vec3& position, float range,
                                         std::uint32_t width, std::uint32_t height) {
  float lo_x = std::numeric_limits<float>::infinity(), lo_y = lo_x;
  float hi_x = -lo_x, hi_y = -lo_x;
  for (int k = 0; k < 8; ++k) {
    const glm::vec3 corner = position + range * glm::vec3((k & 1) ? 1 : -1, (k & 2) ? 1 : -1, (k & 4) ? 1 : -1);
    const glm::vec4 clip = view_proj * glm::vec4(corner, 1.0f);
    // A corner at or behind the camera has no usable projection, so no rectangle is returned
    // instead of a wrong one.
    if (!(clip.w > 1e-4f)) return std::nullopt;
    const float x = clip.x / clip.w, y = clip.y / clip.w;
    lo_x = std::min(lo_x, x);
    hi_x = std::max(hi_x, x);
    lo_y = std::min(lo_y, y);
    hi_y = std::max(hi_y, y);
  }
  // Maps -1..1 to 0..size and clamps first, so a light outside the view collapses to an empty
  // rectangle at the border. At a width of 1920, -0.25 to 0.5 gives pixels 720 to 1440.
  auto to_pixels = [](float v, std::uint32_t size) { return (std::clamp(v, -1.0f, 1.0f) * 0.5f + 0.5f) * float(size); };
  auto saturate = [](float v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    // The upper limit is the largest float below 2^31, so the later casts to 32 bits cannot
    // overflow.
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
  };
  const std::int64_t x0 = std::max<std::int64_t>(saturate(std::floor(to_pixels(lo_x, width))), 0);
  const std::int64_t y0 = std::max<std::int64_t>(saturate(std::floor(to_pixels(lo_y, height))), 0);
  const std::int64_t x1 = std::min<std::int64_t>(saturate(std::ceil(to_pixels(hi_x, width))), width);
  const std::int64_t y1 = std::min<std::int64_t>(saturate(std::ceil(to_pixels(hi_y, height))), height);
  ScissorRect rect;
  rect.x = static_cast<std::int32_t>(x0);
  rect.y = static_cast<std::int32_t>(y0);
  rect.width = x1 > x0 ? static_cast<std::uint32_t>(x1 - x0) : 0;
  rect.height = y1 > y0 ? static_cast<std::uint32_t>(y1 - y0) : 0;
  return rect;
}

// Transforms the centre of the box and scales its half diagonal by the longest matrix column. Half
// extents of (1, 2, 2) have length 3, and with scales of 1, 3 and 2 the radius is 9. fmax skips a
// NaN column, but the centre still becomes NaN, so accept_casters counts the caster as invalid.
CasterSphere caster_sphere(const glm::mat4& model, const glm::vec3& bounds_min, const glm::vec3& bounds_max) {
  CasterSphere s;
  s.centre = glm::vec3(model * glm::vec4((bounds_min + bounds_max) * 0.5f, 1.0f));
  float scale = 0.0f;
  for (int c = 0; c < 3; ++c) scale = std::fmax(scale, glm::length(glm::vec3(model[c])));
  s.radius = glm::length((bounds_max - bounds_min) * 0.5f) * scale;
  return s;
}

namespace {

struct Ranked {
  std::uint32_t light;
  float score;
};

// The lights that can shadow the view, best first: the sun, then by strength
// (positional lights weakened by their distance beyond their range). Those
// past the limit are recorded as dropped.
std::vector<Ranked> rank_lights(const ShadowView& view, std::span<const ShadowLight> lights,
                                const std::array<Plane, 6>& planes, std::uint32_t max_lights, ShadowPlan& plan) {
  std::vector<Ranked> ranked;
  for (std::uint32_t i = 0; i < lights.size(); ++i) {
    const ShadowLight& l = lights[i];
    if (l.kind != LightKind::Directional) {
      const bool behind = std::any_of(planes.begin(), planes.end(),
                                      [&](const Plane& p) { return !sphere_not_behind(p, l.position, l.range); });
      // Lights out of view are skipped without being recorded; dropped_lights holds only those cut
      // by the limit.
      if (behind) continue;
    }
    float score = l.strength;
    if (l.is_sun) {
      score = std::numeric_limits<float>::max();
    } else if (l.kind != LightKind::Directional) {
      // A strength of 10 with a range of 5, seen from 25 away, is 20 beyond its range and scores
      // 10 / 3. Inside the range the strength counts in full.
      score = l.strength / (1.0f + 0.1f * std::max(0.0f, glm::length(l.position - view.camera_pos) - l.range));
    }
    ranked.push_back({i, score});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  // A setting of 0 still allows one light, and kMaxVolumeLights caps the rest.
  const std::uint32_t limit = std::clamp<std::uint32_t>(max_lights, 1, kMaxVolumeLights);
  for (std::size_t i = limit; i < ranked.size(); ++i) plan.dropped_lights.push_back(lights[ranked[i].light].entity);
  if (ranked.size() > limit) ranked.resize(limit);
  return ranked;
}

// How far a light's volumes reach: infinitely in a perspective view unless
// the light sets a distance; an orthographic view's depth otherwise.
struct Extrusion {
  bool infinite = false;
  float length = 0.0f;       // 0 when infinite
  float cull_length = 0.0f;  // how far culling follows the volume
};

Extrusion extrusion_of(const zem_gamesys::LightShadow& shadow, const ShadowView& view) {
  // An infinite light reports length 0, which no finite light can have, so the key in plan_sample
  // tells them apart.
  if (shadow.extrusion_distance <= 0.0f && view.perspective) return {true, 0.0f, kInfiniteCullLength};
  const float length = shadow.extrusion_distance > 0.0f ? shadow.extrusion_distance : std::max(view.ortho_depth, 1.0f);
  return {false, length, length};
}

// Whether the caster's volume, from its sphere (grown by the soft light's
// size) along the light to the cull length, misses the view.
bool volume_hidden(const ShadowLight& light, const Candidate& s, float r, float cull_length,
                   const std::array<Plane, 6>& planes) {
  glm::vec3 far_centre;
  float far_radius;
  if (light.kind != LightKind::Directional) {
    const glm::vec3 d = s.centre - light.position;
    const float dist = glm::length(d);
    // From inside the caster the shadow spreads in every direction, so no far sphere could bound
    // it.
    if (r >= dist) return false;  // the light is inside the caster
    const float inv = 1.0f / dist;
    // A distance too large to invert cleanly leaves the direction at zero instead of spreading
    // NaN.
    const glm::vec3 unit = std::isnormal(inv) ? d * inv : glm::vec3(0.0f);
    far_centre = s.centre + unit * cull_length;
    // The shadow widens with distance from the light. Dividing by dist - r rather than dist makes
    // the far sphere somewhat too large, which is the cautious side: with dist 10, r 1 and a cull
    // length of 90 it is 100 / 9, about 11.1, instead of 10.
    far_radius = (cull_length + dist) * r / std::max(dist - r, 1e-4f);
  } else {
    far_centre = s.centre + normalized(light.direction).value_or(glm::vec3(0.0f)) * cull_length;
    far_radius = r;
  }
  return std::isfinite(far_radius) && !caster_visible(planes, s.centre, r, far_centre, far_radius);
}

// The casters of one light, nearest first and within the budget; every
// rejection is counted by its reason, cheapest test first.
std::vector<Candidate> accept_casters(const ShadowLight& light, std::span<const CasterInstance> casters,
                                      std::span<const Candidate> spheres, const std::array<Plane, 6>& planes,
                                      float grow, float cull_length, std::uint32_t budget, const CasterCache& cache,
                                      ShadowPlanStats& stats) {
  const zem_gamesys::LightShadow& shadow = light.shadow;
  const float skip = quality_skip_ratio(shadow.quality);
  const bool low_quality = shadow.quality != zem_gamesys::ShadowQuality::High;
  std::vector<Candidate> accepted;
  for (std::uint32_t i = 0; i < casters.size(); ++i) {
    const CasterInstance& c = casters[i];
    const Candidate& s = spheres[i];
    // The tests stop at the first failure, so a caster adds to one counter per light and moving a
    // test changes the statistics.
    if ((c.layers & shadow.caster_layers) == 0 || c.triangles == 0) {
      ++stats.rejected_layers;
      continue;
    }
    if (c.mobility == 1 && !shadow.dynamic_updates) {
      ++stats.rejected_dynamic;
      continue;
    }
    if (!finite(s.centre) || !std::isfinite(s.radius)) {
      ++stats.invalid_bounds;
      continue;
    }
    const float r = s.radius + grow;
    if (light.kind != LightKind::Directional) {
      const glm::vec3 d = s.centre - light.position;
      const float dist = glm::length(d);
      bool out = dist > light.range + r;
      // The cone test needs a unit light direction and runs only with the light outside the
      // sphere, which also keeps the divisions by dist valid. A cone of 60 degrees has a half
      // angle of 30; a sphere of radius 1 at distance 10 covers about 5.7 degrees more, so it is
      // rejected beyond 35.7 degrees off the axis.
      if (!out && light.kind == LightKind::Spot && r < dist) {
        const float half = std::min(light.cone_angle * 0.017453292f * 0.5f, 1.5707964f);
        const float cos_theta = std::clamp(glm::dot(d / dist, light.direction), -1.0f, 1.0f);
        const float spread = std::asin(std::clamp(r / dist, -1.0f, 1.0f));
        out = std::acos(cos_theta) - spread > half;
      }
      if (out) {
        ++stats.rejected_reach;
        continue;
      }
    }
    if (shadow.max_distance > 0.0f && shadow.max_distance < s.distance - s.radius) {
      ++stats.rejected_distance;
      continue;
    }
    if (low_quality && s.radius < skip * s.distance) {
      ++stats.rejected_small;
      continue;
    }
    // Settled static casters skip the frustum test, so turning the camera away does not by itself
    // take them out of the cached set and change its key.
    if (!settled_static(c, light, cache) && volume_hidden(light, s, r, cull_length, planes)) {
      ++stats.rejected_hidden;
      continue;
    }
    accepted.push_back(s);
  }
  // The order decides who survives the budget, and it also fixes the order in which plan_sample
  // hashes the casters.
  std::stable_sort(accepted.begin(), accepted.end(), [](const Candidate& a, const Candidate& b) {
    return total_order_key(a.distance) < total_order_key(b.distance);
  });
  if (accepted.size() > budget) {
    stats.over_budget += static_cast<std::uint32_t>(accepted.size() - budget);
    accepted.resize(budget);
  }
  return accepted;
}

// Where sample i of a soft light sits: a point on a golden-angle disc across
// the light (a direction for a directional light). A hard light has one
// sample, the light itself.
glm::vec3 sample_value(const ShadowLight& light, std::uint32_t i, std::uint32_t sample_count) {
  if (sample_count < 2) return light.kind == LightKind::Directional ? light.direction : light.position;
  const glm::vec3 a =
      light.kind == LightKind::Point ? glm::vec3(0, 1, 0) : normalized(light.direction).value_or(glm::vec3(0, -1, 0));
  // Giving s the sign of a.z keeps s + a.z at least 1 in size, so the division holds for any unit
  // axis. b1 and b2 then span the plane across it.
  const float s = std::signbit(a.z) ? -1.0f : 1.0f;
  const float k = -1.0f / (s + a.z);
  const float m = a.x * a.y * k;
  const glm::vec3 b1(1.0f + s * a.x * a.x * k, s * m, -s * a.x);
  const glm::vec3 b2(m, s + a.y * a.y * k, -a.y);
  const float fi = static_cast<float>(i);
  // The square root spreads the samples evenly by area. With four samples the radii run from 0.354
  // to 0.935 of the disc, so none reaches the rim.
  const glm::vec3 o = std::sqrt((fi + 0.5f) / float(sample_count)) *
                      (std::cos(kGoldenAngle * fi) * b1 + std::sin(kGoldenAngle * fi) * b2);
  const float light_size = light.shadow.soft.light_size;
  if (light.kind == LightKind::Directional) {
    // For a directional light the size is an angle in degrees: a size of 2 tilts the direction by
    // less than 1 degree.
    return normalized(light.direction + o * std::tan(light_size * 0.017453292f * 0.5f)).value_or(glm::vec3(0.0f));
  }
  return light.position + o * light_size * 0.5f;
}

// One sample's caster sets (cached for settled static casters, dynamic for
// the rest) with their vertex bounds and keys.
LightSample plan_sample(const ShadowLight& light, const LightPlan& lp, const Extrusion& extrusion,
                        std::span<const Candidate> accepted, std::span<const CasterInstance> casters,
                        const std::array<glm::vec3, 4>& corners, const CasterCache& cache, std::uint32_t i,
                        std::uint32_t sample_count) {
  LightSample sample;
  sample.light.positional = light.kind == LightKind::Directional ? 0 : 1;
  const glm::vec3 value = sample_value(light, i, sample_count);
  const glm::vec3 sample_direction = light.kind == LightKind::Directional ? value : light.direction;
  sample.light.x = value.x;
  sample.light.y = value.y;
  sample.light.z = value.z;
  const bool directional_infinite = light.kind == LightKind::Directional && extrusion.infinite;
  // Under an infinite directional light the far end of a side shrinks to a single point, so an
  // edge needs one triangle instead of two.
  const std::uint64_t per_side = directional_infinite ? 3 : 6;

  // A directional light's sample value is a direction and is hashed as such below, so its position
  // fills this slot.
  const glm::vec3 hashed_position = light.kind == LightKind::Directional ? light.position : value;
  SipHasher13 cached_hash, dynamic_hash;
  // Both hashes start with the same light data, so a change in the light, extrusion or bias gives
  // both sets a new key. Anything new that shapes a volume must be fed in too, or a stale cached
  // volume would be reused.
  for (SipHasher13* h : {&cached_hash, &dynamic_hash}) {
    h->write_f32(hashed_position.x);
    h->write_f32(hashed_position.y);
    h->write_f32(hashed_position.z);
    h->write_f32(sample_direction.x);
    h->write_f32(sample_direction.y);
    h->write_f32(sample_direction.z);
    h->write_f32(lp.extrusion);
    h->write_f32(lp.bias);
    h->write_u8(static_cast<std::uint8_t>(light.kind));
  }
  sample.cached.cached = true;
  for (const Candidate& cand : accepted) {
    const CasterInstance& c = casters[cand.caster];
    const bool caps = needs_caps(corners, sample.light, cand.centre, cand.radius, lp.bias);
    // An open mesh has edges with one triangle only, so it is extruded as two-sided.
    const bool two_sided = c.two_sided || !c.closed;
    // A closed box of 12 triangles and 18 edges under a point light needs 18 * 6 = 108 vertices,
    // or 180 with caps. The count is widened to 64 bits before multiplying so that large meshes do
    // not overflow.
    const std::uint64_t bound =
        (caps ? std::uint64_t{c.triangles} * per_side : 0) + per_side * std::uint64_t{c.edges} * (two_sided ? 2 : 1);
    const bool to_cache = settled_static(c, light, cache);
    CasterSet& set = to_cache ? sample.cached : sample.dynamic;
    SipHasher13& h = to_cache ? cached_hash : dynamic_hash;
    (caps ? set.zfail_vertices : set.zpass_vertices) += bound;
    set.entries.push_back({cand.caster, caps, two_sided});
    h.write_u32(c.entity.index);
    h.write_u32(c.entity.generation);
    h.write_u64(c.mesh_key);
    h.write_u64(c.geometry_key);
    feed_matrix(h, c.model);
    h.write_u8(caps ? 1 : 0);
    h.write_u8(two_sided ? 1 : 0);
  }
  sample.cached.key = cached_hash.finish();
  sample.dynamic.key = dynamic_hash.finish();
  // The samples share the intensity: 0.8 over four samples gives 0.2 each.
  sample.weight = std::clamp(light.shadow.intensity, 0.0f, 1.0f) / float(sample_count);
  return sample;
}

}  // namespace

// The caller prepares the cache and the stats. Most counters are added to what stats already
// holds, while the number of lights is overwritten. Lights appear in the plan in rank order, and
// the slot is that rank.
ShadowPlan plan_shadow_volumes(const ShadowView& view, std::span<const ShadowLight> lights,
                               std::span<const CasterInstance> casters,
                               const zem_gamesys::shadow::ShadowSettings& settings, const CasterCache& cache,
                               ShadowPlanStats& stats) {
  ShadowPlan plan;
  const std::array<Plane, 6> planes = frustum_planes(view.view_proj);
  const std::array<glm::vec3, 4> corners = near_rectangle(view.view_proj, view.reverse_depth);
  const std::vector<Ranked> ranked = rank_lights(view, lights, planes, settings.max_volume_lights, plan);

  // Every caster's sphere, once.
  std::vector<Candidate> spheres(casters.size());
  for (std::uint32_t i = 0; i < casters.size(); ++i) {
    const CasterSphere s = caster_sphere(casters[i].model, casters[i].bounds_min, casters[i].bounds_max);
    spheres[i] = {i, s.centre, s.radius, glm::length(s.centre - view.camera_pos)};
  }

  // The budget applies to each light separately, and a setting of 0 still admits one caster.
  const std::uint32_t budget = std::max<std::uint32_t>(settings.caster_budget, 1);
  for (std::uint32_t slot = 0; slot < ranked.size(); ++slot) {
    const ShadowLight& light = lights[ranked[slot].light];
    const zem_gamesys::LightShadow& shadow = light.shadow;
    LightPlan lp;
    lp.entity = light.entity;
    lp.shadow = shadow;
    lp.position = light.position;
    lp.direction = light.direction;
    lp.range = light.range;
    lp.cone_angle = light.cone_angle;
    lp.kind = light.kind;
    lp.slot = slot;
    lp.bias = std::clamp(shadow.volume_bias, 0.0f, 1.0f);
    const Extrusion extrusion = extrusion_of(shadow, view);
    // The extrusion and bias must be set before plan_sample runs, because it reads them from lp
    // for the key and the caps test.
    lp.extrusion = extrusion.length;
    // A soft light takes 2 to 8 samples, so a setting of 1 becomes 2 and 20 becomes 8. Without a
    // size it is treated as hard.
    const std::uint32_t sample_count =
        shadow.soft.enabled && shadow.soft.light_size > 0.0f ? std::clamp<std::uint32_t>(shadow.soft.samples, 2, 8) : 1;
    const float grow = sample_count >= 2 ? shadow.soft.light_size : 0.0f;

    const std::vector<Candidate> accepted =
        accept_casters(light, casters, spheres, planes, grow, extrusion.cull_length, budget, cache, stats);
    stats.casters += static_cast<std::uint32_t>(accepted.size());
    for (const Candidate& c : accepted) lp.casters.push_back(c.caster);
    for (std::uint32_t i = 0; i < sample_count; ++i) {
      lp.samples.push_back(plan_sample(light, lp, extrusion, accepted, casters, corners, cache, i, sample_count));
    }
    // A directional light has no range to project, so its scissor is left unset.
    if (light.kind != LightKind::Directional) {
      lp.scissor = light_scissor(view.view_proj, light.position, light.range, view.width, view.height);
    }
    plan.lights.push_back(std::move(lp));
  }
  stats.lights = static_cast<std::uint32_t>(plan.lights.size());
  return plan;
}

}  // namespace zem_shadow
