// Path following: entities with a PathFollow travel along its sampled
// polyline while the game plays. A body the physics world really simulates
// is driven by its velocity (gravity suspended while it travels); another
// solid collider is placed after ray casts keep it out of other colliders
// (stopping 0.01 short, then sliding); anything else is simply placed.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include <glm/ext/quaternion_float.hpp>
#include <glm/vec3.hpp>

#include "zem_core/app.hpp"
#include "zem_ecs/world.hpp"

namespace zem_path {

// Progress of one entity along its path.
struct PathState {
  static constexpr std::string_view kTypeName = "zem_path::PathState";
  std::uint64_t target_index = 0;  // in the sampled path
  std::uint64_t path_hash = 0;     // of the sampled path this state belongs to
  std::int32_t travel_direction = 1;
  float best_distance = std::numeric_limits<float>::max();  // to the target, so far
  float stall_time = 0.0f;                                  // seconds without getting closer
  bool finished = false;                                    // a Once path reached its end
  bool stopped = false;                                     // the idle stop has run
  friend bool operator==(const PathState&, const PathState&) = default;
};

// 64-bit FNV-1a over the 32-bit patterns of x, y, z of every point.
std::uint64_t path_hash(std::span<const glm::vec3> points);

// The system "follow_paths".
void follow_paths(zem_ecs::World& world);

// Removes every PathState.
void reset_path_states(zem_ecs::World& world);

// Puts the entity at the world position, keeping its world scale, with the
// given rotation when `set_rotation` is set (else its own). Writes Transform
// and, at once, GlobalTransform. Nothing without a GlobalTransform.
void place_on_path(zem_ecs::World& world, zem_ecs::Entity entity, glm::vec3 position, bool set_rotation,
                   glm::quat rotation);

}  // namespace zem_path
