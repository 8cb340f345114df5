// The space backdrop: a hierarchy of ordinary scene objects (a seeded
// sphere of stars, a sun with a halo, a ringed gas giant and a moon) that
// follows the viewer's eye so it never comes closer.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"

namespace zem_voxel {

struct Backdrop {
  zem_ecs::Entity root;
  zem_ecs::Entity sun;
  zem_ecs::Entity sun_halo;
};

// Spawns the root "Space backdrop", `star_count` stars on a sphere of radius
// 2600 and the six fixed objects.
Backdrop spawn_backdrop(zem_ecs::World& world, std::uint32_t seed, std::uint32_t star_count);

// Moves the root to the eye and the sun and halo opposite the scene's first
// directional light (or along (0.4, 0.6, 0.3) without one).
void update_backdrop(const Backdrop& backdrop, zem_ecs::World& world, const glm::vec3& eye);

}  // namespace zem_voxel
