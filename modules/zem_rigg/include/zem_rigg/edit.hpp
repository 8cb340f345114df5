// Volume editing: create a volume, drag one with its chain of bound parent
// volumes (keeping their rest link lengths), mirror L_/R_ partners.
#pragma once

#include <optional>
#include <string_view>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"

namespace zem_rigg {

using zem_ecs::Entity;
using zem_ecs::World;

// A named volume (influence 1, falloff 0.15, no rest yet) as the last child
// of `parent`, placed by `local` relative to it.
Entity spawn_rig_volume(World& world, Entity parent, std::string_view name, const zem_gamesys::rig::RigShape& shape,
                        const zem_scene::Transform& local);

// Moves the volume to the world-space target and pulls its bound parent
// volumes along, each kept at its rest distance from its child. Rotations
// stay.
void drag_rig_volume(World& world, Entity rig, Entity volume, const glm::vec3& target);

// Places the partner ("L_x" <-> "R_x") at the volume's placement reflected
// across the rig's YZ plane and copies shape, influence and falloff. The
// partner changed, or none.
std::optional<Entity> mirror_rig_volume(World& world, Entity rig, Entity volume);

}  // namespace zem_rigg
