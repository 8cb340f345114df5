// Named entities, parent and child links, walks and root order. The walks
// use explicit stacks, so the depth of a tree is limited only by memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zem_ecs/world.hpp"
#include "zem_scene/components.hpp"

namespace zem_scene {

// A new entity with Name, Transform and a GlobalTransform already holding
// the transform's matrix. No Parent, no RootOrder.
Entity spawn_named(World& world, std::string_view name, const Transform& transform);

// First entity in Name storage order whose name equals the text exactly.
std::optional<Entity> find_by_name(const World& world, std::string_view name);

// Detaches the entity from its parent; the parent loses every listing of it
// and its Children when the list becomes empty. Nothing for a root.
void remove_parent(World& world, Entity entity);

// Makes `entity` the child of `parent` at position min(index, child count).
// False, with nothing changed, when the link would close a cycle (including
// an entity as its own parent). Both entities must be alive: a dead one is
// a programming fault that panics ("insert zem_scene::Parent on dead entity
// {}" / "insert zem_scene::Children on dead entity {}") before anything
// changes, so the entity is never left detached from every tree. Transform,
// GlobalTransform and RootOrder are not changed.
bool set_parent(World& world, Entity entity, Entity parent, std::uint32_t index);

// Detaches the entity and despawns it with its whole subtree. Nothing for a
// dead handle.
void despawn_recursive(World& world, Entity entity);

// The entity itself, then its subtree depth-first in pre-order, siblings in
// list order.
std::vector<Entity> collect_descendants(const World& world, Entity entity);

// Entities with Transform and without Parent, sorted stably by RootOrder
// (none sorts as 4294967295), otherwise in entity order.
std::vector<Entity> root_entities(const World& world);
// How many entities root_entities would list, without sorting them.
std::size_t count_root_entities(const World& world);

// A copy of the entity's Children list, empty when it has none.
std::vector<Entity> children_of(const World& world, Entity entity);

// False when the entity or an ancestor carries Inactive.
bool is_active_in_hierarchy(const World& world, Entity entity);

}  // namespace zem_scene
