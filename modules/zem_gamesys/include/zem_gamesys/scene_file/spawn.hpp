// Scene documents in memory and the entities of a World, turned into each
// other. Record ids only connect the records of one document: a spawned
// entity is always a new entity.
#pragma once

#include <span>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"

namespace zem_gamesys::scene_file {

// Whether spawn_scene would succeed: the first duplicate id in document
// order ("duplicate entity id {} in scene"), else the first record naming a
// parent the document lacks ("entity {} has unknown parent {}"). Lets a
// caller keep what it would replace when the new document can't be spawned.
zem::Result<void> check_scene_links(const SceneFile& scene);

// One new entity per record, in document order, with the record's
// components; then parents are linked (children appended in document
// order) and the new roots numbered after the roots already present.
// Transforms are propagated over the whole world. Stops at the first
// duplicate id or unknown parent, removing nothing it spawned.
zem::Result<std::vector<zem_ecs::Entity>> spawn_scene(zem_ecs::World& world, const SceneFile& scene);

// For a caller that spawns many small documents one by one (a script's
// spawns): the new roots are numbered from `first_root_order` instead of
// after a count of the roots, and no transforms are propagated; the caller
// refreshes the new subtrees itself.
struct SpawnPlacement {
  std::uint32_t first_root_order = 0;
};
zem::Result<std::vector<zem_ecs::Entity>> spawn_scene(zem_ecs::World& world, const SceneFile& scene,
                                                      SpawnPlacement placement);
// New roots numbered after a count of the roots present, as spawn_scene
// numbers them; every spawn that adds roots uses this rule.
SpawnPlacement placement_after_roots(const zem_ecs::World& world);

// The records of each root and its descendants, depth first; ids run 0, 1,
// 2 ... in result order, and a root is written without parent.
std::vector<EntityData> collect_scene(const zem_ecs::World& world, std::span<const zem_ecs::Entity> roots);
// Whether collect_scene would give exactly these records; compares each
// record as it is collected and stops at the first difference, so an
// unchanged scene is checked without building a copy of it.
bool collects_as(const zem_ecs::World& world, std::span<const zem_ecs::Entity> roots,
                 std::span<const EntityData> records);

// Copies the entity with its subtree and places the copy right after it,
// among its parent's children or among the roots. Returns the copy's root.
zem::Result<zem_ecs::Entity> duplicate_subtree(zem_ecs::World& world, zem_ecs::Entity entity);

// Despawns the listed entities with their descendants: first the listed
// roots, then whatever listed entity is still alive. Stale handles are
// skipped.
void despawn_scene_entities(zem_ecs::World& world, std::span<const zem_ecs::Entity> entities);

}  // namespace zem_gamesys::scene_file
