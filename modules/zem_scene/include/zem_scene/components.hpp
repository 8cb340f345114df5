// The components that arrange entities into trees and place them in space.
// Only the hierarchy operations (hierarchy.hpp) change Parent and Children,
// which keeps the two consistent and the hierarchy free of cycles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/ext/quaternion_float.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"

namespace zem_scene {

using zem_ecs::Entity;
using zem_ecs::World;

// Local placement relative to the parent (or the world for a root).
struct Transform {
  static constexpr std::string_view kTypeName = "zem_scene::Transform";
  glm::vec3 translation{0.0f, 0.0f, 0.0f};
  // Unit quaternion stored x, y, z, w; glm's constructor takes (w, x, y, z).
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f, 1.0f, 1.0f};

  friend bool operator==(const Transform&, const Transform&) = default;
};

// World matrix, column-major, for column vectors; recomputed every frame by
// propagate_transforms.
struct GlobalTransform {
  static constexpr std::string_view kTypeName = "zem_scene::GlobalTransform";
  glm::mat4 matrix{1.0f};

  friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

// UTF-8 text; names need not be unique.
struct Name {
  static constexpr std::string_view kTypeName = "zem_scene::Name";
  std::string text;

  friend bool operator==(const Name&, const Name&) = default;
};

struct Parent {
  static constexpr std::string_view kTypeName = "zem_scene::Parent";
  Entity entity;

  friend bool operator==(const Parent&, const Parent&) = default;
};

// Ordered: the order of display and traversal. Never left empty by the
// hierarchy operations.
struct Children {
  static constexpr std::string_view kTypeName = "zem_scene::Children";
  std::vector<Entity> entities;

  friend bool operator==(const Children&, const Children&) = default;
};

// Marker: the entity and its whole subtree are switched off.
struct Inactive {
  static constexpr std::string_view kTypeName = "zem_scene::Inactive";
};

// Position of a root among the roots; lower first, roots without one last.
struct RootOrder {
  static constexpr std::string_view kTypeName = "zem_scene::RootOrder";
  std::uint32_t value = 0;

  friend bool operator==(const RootOrder&, const RootOrder&) = default;
};

}  // namespace zem_scene
