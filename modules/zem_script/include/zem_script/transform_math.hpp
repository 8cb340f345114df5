// Rotation arithmetic of the Transform module: Euler angles in degrees
// (intrinsic X, then Y, then Z), look-at rotations, bounded turns, world
// matrices computed on demand and refreshing one moved subtree.
#pragma once

#include <optional>

#include <glm/ext/quaternion_float.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_scene/transform.hpp"

namespace zem_script {

using zem_ecs::Entity;
using zem_ecs::World;

// Rx(x) * Ry(y) * Rz(z), degrees; the Transform module's own arithmetic.
using zem_scene::euler_degrees_to_quat;
glm::vec3 quat_to_euler_degrees(const glm::quat& rotation);

// The rotation whose -Z points from `from` to `target` and whose +Y leans
// toward `up`; a substitute up is used when `up` is (nearly) along the
// direction. None for a zero or non-finite direction.
std::optional<glm::quat> look_at_rotation(glm::vec3 from, glm::vec3 target, glm::vec3 up);

// At most `max_degrees` of the way from `current` to `goal`, shorter arc.
glm::quat turn_toward(const glm::quat& current, const glm::quat& goal, float max_degrees);

// Local Transform composed with the parents' up the Parent chain.
glm::mat4 world_matrix_of(const World& world, Entity entity);

// Rewrites GlobalTransform of the entity and its descendants from their
// Transforms and the parent's world matrix.
void propagate_subtree(World& world, Entity root);

}  // namespace zem_script
