/*
 * Decides how strongly volumes pull on a vertex and moves vertices by those weights. bind_weights
 * measures vertices against the volumes at rest and keeps up to four slots for each;
 * current_volume_skins then gives one motion from rest to now per volume, and skin_vertices blends
 * these motions. Slots name a volume by its position in the list, so the bound volumes and the
 * skins must come in the same order. Nothing is kept between calls.
 */
#include "zem_rigg/skin.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/matrix.hpp>

#include "util.hpp"
#include "zem_path/geometry.hpp"

namespace zem_rigg {

using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;

namespace {

// Weights up to this are dropped before the strongest four are chosen.
constexpr float kMinWeight = 0.00001f;

// The radius a depth inside the shape is measured against.
float inner_radius(const zem_gamesys::rig::RigShape& shape) {
  if (const auto* s = std::get_if<RigSphere>(&shape)) return s->radius;
  if (const auto* c = std::get_if<RigCapsule>(&shape)) return c->radius;
  const auto& b = std::get<RigBox>(shape);
  return std::min({b.size.x, b.size.y, b.size.z}) * 0.5f;
}

glm::vec3 rotate(const glm::quat& q, const glm::vec3& p) { return q * p; }

// q p q* + 2 (d q*).xyz: the rigid motion of a unit dual quaternion.
glm::vec3 rigid(const glm::quat& q, const glm::quat& d, const glm::vec3& p) {
  const glm::quat t = d * glm::conjugate(q);
  return rotate(q, p) + 2.0f * glm::vec3(t.x, t.y, t.z);
}

float quat_length(const glm::quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }

// Rounds to steps of 0.0001, so 0.12344 becomes 1234. The limits are checked before the cast,
// because casting a value that doesn't fit is undefined.
std::int32_t quantise(float x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(static_cast<double>(x) * 10000.0);  // halves away from zero
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

// Vertices whose positions round to the same three numbers count as one point in bind_weights.
struct PositionKey {
  std::int32_t x, y, z;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};
struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(k.x);
    h = h * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint32_t>(k.y);
    h = h * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint32_t>(k.z);
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ULL);
  }
};

// Doesn't divide by the sum of the weights; it relies on vertex_weights having made them add up to
// 1. The normal comes out unnormalised, and skin_vertices sets its length.
void linear_blend(const MeshVertex& v, const VertexWeights& w, std::span<const VolumeSkin> skins, glm::vec3& position,
                  glm::vec3& normal) {
  position = glm::vec3(0.0f);
  normal = glm::vec3(0.0f);
  for (const WeightSlot& slot : w.slots) {
    if (!(slot.weight > 0.0f) || slot.volume >= skins.size()) continue;
    const VolumeSkin& s = skins[slot.volume];
    position += slot.weight * glm::vec3(s.matrix * glm::vec4(v.position, 1.0f));
    normal += slot.weight * (s.normal_matrix * v.normal);
  }
}

}  // namespace

// Returns one entry per entity even when the component is missing, so indexes still match the
// volume list. Without a rest placement the bind matrix is the identity.
std::vector<BoundVolume> bound_volumes(const World& world, std::span<const Entity> volumes) {
  std::vector<BoundVolume> out;
  out.reserve(volumes.size());
  for (Entity e : volumes) {
    BoundVolume b;
    if (auto v = world.get<RigVolume>(e)) b.volume = *v;
    b.bind = b.volume.rest.value_or(glm::mat4(1.0f));
    out.push_back(std::move(b));
  }
  return out;
}

// Gives 0 beyond the falloff, 1 at the surface and up to 2 deep inside, times the influence. Both
// branches give 1 at the surface, so the weight has no jump there.
float rig_volume_weight(const BoundVolume& volume, const glm::mat4& inverse_bind, const glm::vec3& point) {
  const glm::mat4& b = volume.bind;
  // The distance is measured in the volume's own space; the mean length of the bind axes brings it
  // to rig space, where the falloff applies.
  const float s = (glm::length(glm::vec3(b[0])) + glm::length(glm::vec3(b[1])) + glm::length(glm::vec3(b[2]))) / 3.0f;
  const glm::vec3 local = glm::vec3(inverse_bind * glm::vec4(point, 1.0f));
  const float d = zem_path::rig_volume_distance(volume.volume.shape, local) * s;
  float core;
  if (d <= 0.0f) {
    const float r = inner_radius(volume.volume.shape);
    // Depth relative to the inner radius: a sphere of radius 0.5 at scale 1 gives k = 0.5 at a
    // depth of 0.25, so core is 1.5.
    const float k = std::min(-d / (s * std::max(r, 0.001f)), 1.0f);
    core = 1.0f + k;
  } else {
    // A smooth step down over the falloff. Halfway out, u is 0.5 and core is (3 - 1) * 0.25 = 0.5.
    const float u = std::clamp(1.0f - d / std::max(volume.volume.falloff, 0.0001f), 0.0f, 1.0f);
    core = (3.0f - 2.0f * u) * u * u;
  }
  return std::clamp(volume.volume.influence, 0.0f, 1.0f) * core;
}

// On equal distances the lower index stays. An empty list gives 0, which names no volume, so
// vertex_weights returns before calling this.
std::size_t nearest_volume(const glm::vec3& point, std::span<const BoundVolume> volumes,
                           std::span<const glm::mat4> inverse_binds) {
  std::size_t best = 0;
  std::int32_t best_key = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const glm::vec3 local = glm::vec3(inverse_binds[i] * glm::vec4(point, 1.0f));
    const std::int32_t key = detail::total_order_key(zem_path::rig_volume_distance(volumes[i].volume.shape, local));
    if (i == 0 || key < best_key) {
      best = i;
      best_key = key;
    }
  }
  return best;
}

VertexWeights vertex_weights(const glm::vec3& point, std::span<const BoundVolume> volumes,
                             std::span<const glm::mat4> inverse_binds) {
  // Kept small on the stack: the top four plus the one being considered.
  std::array<WeightSlot, 5> top{};
  std::size_t count = 0;
  auto greater = [](const WeightSlot& a, const WeightSlot& b) {
    return detail::total_order_key(a.weight) > detail::total_order_key(b.weight);
  };
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const float w = rig_volume_weight(volumes[i], inverse_binds[i], point);
    // Written as a negation so that a NaN weight is skipped too.
    if (!(w > kMinWeight)) continue;
    // Insertion after equal weights keeps the lower index first (stable).
    WeightSlot slot{static_cast<std::uint16_t>(i), w};
    // Walks up from the end past weaker entries: with 0.5 and 0.2 kept, a weight of 0.3 lands at
    // position 1. A position of 4 means four kept entries are at least as strong.
    std::size_t at = count;
    while (at > 0 && greater(slot, top[at - 1])) --at;
    if (at >= 4) continue;
    const std::size_t end = std::min<std::size_t>(count, 4);
    // With four kept, the weakest moves into the fifth element, which is not read afterwards.
    for (std::size_t j = end; j > at; --j) top[j] = top[j - 1];
    top[at] = slot;
    count = std::min<std::size_t>(count + 1, 4);
  }
  VertexWeights out;
  if (volumes.empty()) return out;
  // No volume reaches this point, so it follows the nearest one completely and is not left behind
  // when the rig moves.
  if (count == 0) {
    out.slots[0] = {static_cast<std::uint16_t>(nearest_volume(point, volumes, inverse_binds)), 1.0f};
    return out;
  }
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) sum += top[i].weight;
  // Makes the weights add up to 1: 1.5 and 0.5 become 0.75 and 0.25. The sum is above zero, since
  // each kept weight passed kMinWeight.
  for (std::size_t i = 0; i < count; ++i) out.slots[i] = {top[i].volume, top[i].weight / sum};
  return out;
}

std::vector<VertexWeights> bind_weights(std::span<const MeshVertex> vertices, std::span<const BoundVolume> volumes) {
  std::vector<VertexWeights> out(vertices.size());
  if (volumes.empty()) return out;
  std::vector<glm::mat4> inverse_binds;
  inverse_binds.reserve(volumes.size());
  for (const BoundVolume& v : volumes) inverse_binds.push_back(glm::inverse(v.bind));
  std::unordered_map<PositionKey, std::size_t, PositionKeyHash> seen;
  seen.reserve(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const glm::vec3& p = vertices[i].position;
    // The first vertex at a position works out the weights and later ones copy them. This saves
    // work on the flattened mesh and keeps corners that share a position together, even when their
    // normals or UVs differ.
    auto [it, fresh] = seen.try_emplace(PositionKey{quantise(p.x), quantise(p.y), quantise(p.z)}, i);
    out[i] = fresh ? vertex_weights(p, volumes, inverse_binds) : out[it->second];
  }
  return out;
}

VolumeSkin volume_skin_from_matrix(const glm::mat4& m) {
  VolumeSkin s;
  s.matrix = m;
  const glm::mat3 upper(m);
  const float det = glm::determinant(upper);
  // A mirrored matrix gets its minus sign on x. Dividing by this scale then leaves a proper
  // rotation, which quat_cast needs.
  s.scale =
      glm::vec3((det < 0.0f ? -1.0f : 1.0f) * glm::length(upper[0]), glm::length(upper[1]), glm::length(upper[2]));
  s.scaled = std::max({std::abs(s.scale.x - 1.0f), std::abs(s.scale.y - 1.0f), std::abs(s.scale.z - 1.0f)}) > 0.0001f;
  const glm::mat3 rotation(upper[0] / s.scale.x, upper[1] / s.scale.y, upper[2] / s.scale.z);
  s.rotation = glm::normalize(glm::quat_cast(rotation));
  const glm::vec3 t = detail::translation_of(m);
  // The dual part is half the translation, as a pure quaternion, times the rotation; rigid()
  // undoes this to get the translation back.
  s.dual = glm::quat(0.0f, t.x, t.y, t.z) * s.rotation * 0.5f;
  // Keeps normals at right angles to the surface under uneven scale, where the plain matrix would
  // tilt them.
  s.normal_matrix = glm::inverseTranspose(upper);
  return s;
}

std::vector<VolumeSkin> current_volume_skins(const World& world, Entity rig, std::span<const Entity> volumes,
                                             std::span<const BoundVolume> bound) {
  const glm::mat4 to_rig = glm::inverse(detail::global_matrix(world, rig));
  std::vector<VolumeSkin> out;
  out.reserve(volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const glm::mat4 bind = i < bound.size() ? bound[i].bind : glm::mat4(1.0f);
    // Undoes the rest placement and applies the current one, so a volume standing at rest gives
    // the identity and leaves its vertices in place.
    out.push_back(volume_skin_from_matrix(to_rig * detail::global_matrix(world, volumes[i]) * glm::inverse(bind)));
  }
  return out;
}

std::vector<MeshVertex> skin_vertices(std::span<const MeshVertex> vertices, std::span<const VertexWeights> weights,
                                      std::span<const VolumeSkin> skins, bool preserve_volume) {
  const std::size_t n = std::min(vertices.size(), weights.size());
  std::vector<MeshVertex> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MeshVertex& v = vertices[i];
    const VertexWeights& w = weights[i];
    float total = 0.0f;
    // The total only tells whether a usable slot exists. A vertex with none keeps its rest
    // position and normal.
    for (const WeightSlot& slot : w.slots)
      if (slot.weight > 0.0f && slot.volume < skins.size()) total += slot.weight;
    glm::vec3 position = v.position;
    glm::vec3 normal = v.normal;
    if (total > 0.0f) {
      if (!preserve_volume) {
        linear_blend(v, w, skins, position, normal);
      } else {
        glm::quat real(0.0f, 0.0f, 0.0f, 0.0f);
        glm::quat dual(0.0f, 0.0f, 0.0f, 0.0f);
        glm::vec3 residual(0.0f);
        const glm::quat* q0 = nullptr;
        for (const WeightSlot& slot : w.slots) {
          if (!(slot.weight > 0.0f) || slot.volume >= skins.size()) continue;
          const VolumeSkin& s = skins[slot.volume];
          if (!q0) q0 = &s.rotation;
          // q and -q are the same rotation, but adding them would cancel. Flipping those that
          // point away from the first one makes the blend take the shorter way.
          const float sigma = glm::dot(*q0, s.rotation) < 0.0f ? -1.0f : 1.0f;
          real = real + s.rotation * (sigma * slot.weight);
          dual = dual + s.dual * (sigma * slot.weight);
          // The dual quaternion carries only rotation and translation. What scale adds is blended
          // apart: a volume doubled in size takes a point from 1 to 2 while the rigid part leaves
          // it at 1, so weight times 1 is added.
          if (s.scaled)
            residual += slot.weight *
                        (glm::vec3(s.matrix * glm::vec4(v.position, 1.0f)) - rigid(s.rotation, s.dual, v.position));
        }
        const float len = quat_length(real);
        // Opposite rotations can still cancel out; dividing by such a length would blow up, so the
        // plain blend is used.
        if (len < 0.000001f) {
          linear_blend(v, w, skins, position, normal);
        } else {
          const glm::quat q = real * (1.0f / len);
          const glm::quat d = dual * (1.0f / len);
          position = rigid(q, d, v.position) + residual;
          normal = rotate(q, v.normal);
        }
      }
    }
    // A normal of length zero makes inv infinite, and the rest normal is kept.
    const float inv = 1.0f / glm::length(normal);
    out[i].position = position;
    out[i].normal = (std::isfinite(inv) && inv > 0.0f) ? normal * inv : v.normal;
    out[i].uv = v.uv;
  }
  return out;
}

std::vector<glm::vec3> weight_colors(std::span<const VertexWeights> weights, std::optional<std::size_t> highlight) {
  static constexpr glm::vec3 kPalette[8] = {{0.36f, 0.86f, 0.78f}, {0.98f, 0.66f, 0.25f}, {0.62f, 0.52f, 0.98f},
                                            {0.98f, 0.42f, 0.55f}, {0.45f, 0.72f, 0.98f}, {0.72f, 0.92f, 0.38f},
                                            {0.98f, 0.85f, 0.35f}, {0.85f, 0.55f, 0.95f}};
  constexpr glm::vec3 kHot{1.0f, 0.55f, 0.18f};
  constexpr glm::vec3 kCold{0.16f, 0.18f, 0.32f};
  std::vector<glm::vec3> out;
  out.reserve(weights.size());
  for (const VertexWeights& w : weights) {
    if (highlight) {
      float g = 0.0f;
      for (const WeightSlot& slot : w.slots)
        if (slot.volume == *highlight) g += slot.weight;
      // The exponent lifts weak weights so they show up: 0.5 becomes about 0.57.
      const float h = std::pow(g, 0.8f);
      out.push_back(h * kHot + (1.0f - h) * kCold);
    } else {
      glm::vec3 c(0.0f);
      // Colours repeat after eight volumes, so volume 9 gets the colour of volume 1.
      for (const WeightSlot& slot : w.slots) c += slot.weight * kPalette[slot.volume % 8];
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zem_rigg
