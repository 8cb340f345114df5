// Small readings of a scene's World for the tests of object operations:
// near-equality of vectors and matrices, an entity's place and name, the
// roots' order numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/world.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor::testing {

// The background colour of a new scene.
inline constexpr glm::vec4 kDefaultClear{0.063f, 0.063f, 0.09f, 1.0f};

inline bool near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-4f) { return glm::length(a - b) <= eps; }

inline bool near(const glm::mat4& a, const glm::mat4& b, float eps = 1e-4f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::abs(a[c][r] - b[c][r]) > eps) return false;
  return true;
}

inline glm::vec3 translation_of(const zem_ecs::World& world, zem_ecs::Entity e) {
  return world.get<zem_scene::Transform>(e)->translation;
}
inline std::string name_of(const zem_ecs::World& world, zem_ecs::Entity e) {
  return world.get<zem_scene::Name>(e)->text;
}

// Each root's order number, in the hierarchy's order (all ones for a root
// without one).
inline std::vector<std::uint32_t> root_orders(const zem_ecs::World& world) {
  std::vector<std::uint32_t> out;
  for (zem_ecs::Entity r : zem_scene::root_entities(world)) {
    auto order = world.get<zem_scene::RootOrder>(r);
    out.push_back(order ? order->value : 0xFFFFFFFFu);
  }
  return out;
}

// 0, 1, ..., n - 1.
inline std::vector<std::uint32_t> sequence(std::uint32_t n) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

}  // namespace zem_editor::testing
