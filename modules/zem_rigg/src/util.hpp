// Small helpers shared by the rig sources.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_scene/components.hpp"

namespace zem_rigg {

// Lengths below this (2^-23) count as zero.
inline constexpr float kLengthTolerance = 1.1920929e-7f;
// A child position meaning "after the last child".
inline constexpr std::uint32_t kLastChild = 0xFFFFFFFFu;

}  // namespace zem_rigg

namespace zem_rigg::detail {

// The entity's world matrix, the identity without a GlobalTransform.
inline glm::mat4 global_matrix(const zem_ecs::World& world, zem_ecs::Entity entity) {
  auto g = world.get<zem_scene::GlobalTransform>(entity);
  return g ? g->matrix : glm::mat4(1.0f);
}

// A signed integer that orders floats totally (-NaN < -inf < ... < inf < NaN).
inline std::int32_t total_order_key(float x) {
  auto bits = std::bit_cast<std::int32_t>(x);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline glm::vec3 translation_of(const glm::mat4& m) { return glm::vec3(m[3]); }

}  // namespace zem_rigg::detail
