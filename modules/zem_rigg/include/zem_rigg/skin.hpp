// Skin weights and skinning: how strongly each volume pulls on each mesh
// vertex, the volumes' motion of the frame, and the deformed vertices. All in
// the rig's model space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_render/mesh.hpp"

namespace zem_rigg {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_render::MeshVertex;

// A volume as it was bound: its settings and its bind matrix (the rest
// matrix, or the identity when it has none).
struct BoundVolume {
  zem_gamesys::rig::RigVolume volume;
  glm::mat4 bind{1.0f};
};

struct WeightSlot {
  std::uint16_t volume = 0;  // index in the rig's volume order
  float weight = 0.0f;
  friend bool operator==(const WeightSlot&, const WeightSlot&) = default;
};

// Up to four slots by descending weight; filled weights sum to 1, the rest
// are zero.
struct VertexWeights {
  std::array<WeightSlot, 4> slots{};
  friend bool operator==(const VertexWeights&, const VertexWeights&) = default;
};

// One volume's motion from its bind pose to now.
struct VolumeSkin {
  glm::mat4 matrix{1.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::quat dual{0.0f, 0.0f, 0.0f, 0.0f};
  glm::mat3 normal_matrix{1.0f};
  glm::vec3 scale{1.0f};
  bool scaled = false;  // some axis scale differs from 1 by more than 0.0001
};

// The volumes' settings and bind matrices, in the order given.
std::vector<BoundVolume> bound_volumes(const World& world, std::span<const Entity> volumes);

// How strongly one volume pulls a model-space point: 1 on the surface up to
// 2 deep inside, smoothly down to 0 at `falloff` outside, times influence.
float rig_volume_weight(const BoundVolume& volume, const glm::mat4& inverse_bind, const glm::vec3& point);

// The volume whose surface is nearest the point in its own local units;
// the lowest index on equal distances.
std::size_t nearest_volume(const glm::vec3& point, std::span<const BoundVolume> volumes,
                           std::span<const glm::mat4> inverse_binds);

// The four strongest volumes above 1e-5, renormalised; the nearest volume
// alone when none qualifies.
VertexWeights vertex_weights(const glm::vec3& point, std::span<const BoundVolume> volumes,
                             std::span<const glm::mat4> inverse_binds);

// One VertexWeights per vertex; vertices at the same position (to 0.0001)
// share one computation, so seams do not tear.
std::vector<VertexWeights> bind_weights(std::span<const MeshVertex> vertices, std::span<const BoundVolume> volumes);

VolumeSkin volume_skin_from_matrix(const glm::mat4& matrix);

// inverse(G_rig) * G_volume * inverse(bind) per volume.
std::vector<VolumeSkin> current_volume_skins(const World& world, Entity rig, std::span<const Entity> volumes,
                                             std::span<const BoundVolume> bound);

// Linear blending, or dual-quaternion blending (with the scale residual)
// when preserve_volume is set. One output vertex per input vertex up to the
// shorter of vertices and weights.
std::vector<MeshVertex> skin_vertices(std::span<const MeshVertex> vertices, std::span<const VertexWeights> weights,
                                      std::span<const VolumeSkin> skins, bool preserve_volume);

// The weight view: the highlighted volume's share as an orange-to-blue ramp,
// or each slot's palette colour mixed by weight.
std::vector<glm::vec3> weight_colors(std::span<const VertexWeights> weights, std::optional<std::size_t> highlight);

}  // namespace zem_rigg
