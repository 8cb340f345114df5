/*
 * Scales a ray direction to unit length, or returns an error when its length has no usable
 * inverse.
 */
#include "zem_gamesys/physics/world.hpp"

#include <cmath>

#include <glm/geometric.hpp>

namespace zem_gamesys::physics {

zem::Result<glm::vec3> normalized_direction(glm::vec3 direction) {
  const float inverse = 1.0f / glm::length(direction);
  // An infinite length gives an inverse of 0, which is finite, hence the second test.
  if (!std::isfinite(inverse) || !(inverse > 0.0f))
    return zem::fail("the ray direction ({}, {}, {}) has no direction: it must be a non-zero, finite vector",
                     direction.x, direction.y, direction.z);
  return direction * inverse;
}

}  // namespace zem_gamesys::physics
