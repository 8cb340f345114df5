#include "zem_scene/hierarchy.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "zem_base/error.hpp"
#include "zem_scene/transform.hpp"

namespace zem_scene {
namespace {

// Ancestor walks stop after more steps than there are Parent components: in
// an acyclic hierarchy that cannot happen, so a Parent cycle written directly
// is reported instead of looping forever.
[[noreturn]] void panic_cycle(Entity at) { zem::panic("hierarchy cycle through entity {}", at); }

}  // namespace

Entity spawn_named(World& world, std::string_view name, const Transform& transform) {
  Entity e = world.spawn_entity();
  world.insert(e, Name{std::string(name)});
  world.insert(e, transform);
  world.insert(e, GlobalTransform{transform_to_matrix(transform)});
  return e;
}

std::optional<Entity> find_by_name(const World& world, std::string_view name) {
  for (const auto& [entity, value] : world.iter<Name>())
    if (value.text == name) return entity;
  return std::nullopt;
}

void remove_parent(World& world, Entity entity) {
  std::optional<Parent> old = world.remove<Parent>(entity);
  if (!old) return;
  bool now_empty = false;
  {
    auto children = world.get_mut<Children>(old->entity);
    if (!children) return;
    auto& list = children->entities;
    if (!list.empty()) {
      const auto removed = std::erase(list, entity);
      if (removed == 0) return;
    }
    now_empty = list.empty();
  }
  if (now_empty) world.remove<Children>(old->entity);
}

bool set_parent(World& world, Entity entity, Entity parent, std::uint32_t index) {
  {
    auto parents = world.iter<Parent>();
    Entity current = parent;
    std::size_t steps = 0;
    while (current != entity) {
      const Parent* up = parents.find(current);
      if (!up) break;
      current = up->entity;
      if (++steps > parents.size()) panic_cycle(current);
    }
    if (current == entity) return false;
  }
  // Checked before anything changes: linking to a dead parent would leave the
  // entity with a Parent that no Children lists, out of every tree and out
  // of the root list.
  if (!world.is_alive(entity)) zem::panic("insert {} on dead entity {}", Parent::kTypeName, entity);
  if (!world.is_alive(parent)) zem::panic("insert {} on dead entity {}", Children::kTypeName, parent);

  remove_parent(world, entity);
  world.insert(entity, Parent{parent});
  {
    auto children = world.get_mut<Children>(parent);
    if (children) {
      auto& list = children->entities;
      const auto at = std::min<std::size_t>(index, list.size());
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), entity);
      return true;
    }
  }
  world.insert(parent, Children{{entity}});
  return true;
}

void despawn_recursive(World& world, Entity entity) {
  if (!world.is_alive(entity)) return;
  remove_parent(world, entity);
  for (Entity e : collect_descendants(world, entity)) world.despawn_entity(e);
}

std::vector<Entity> collect_descendants(const World& world, Entity entity) {
  std::vector<Entity> result;
  std::vector<Entity> stack{entity};
  auto children = world.iter<Children>();
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    result.push_back(e);
    if (const Children* c = children.find(e)) stack.insert(stack.end(), c->entities.rbegin(), c->entities.rend());
  }
  return result;
}

std::vector<Entity> root_entities(const World& world) {
  std::vector<Entity> candidates = world.query<Transform>();
  std::vector<std::pair<std::uint32_t, Entity>> keyed;
  keyed.reserve(candidates.size());
  {
    auto parents = world.iter<Parent>();
    auto orders = world.iter<RootOrder>();
    for (Entity e : candidates) {
      if (parents.contains(e)) continue;
      const RootOrder* order = orders.find(e);
      keyed.emplace_back(order ? order->value : std::numeric_limits<std::uint32_t>::max(), e);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entity> roots;
  roots.reserve(keyed.size());
  for (const auto& [key, e] : keyed) roots.push_back(e);
  return roots;
}

std::size_t count_root_entities(const World& world) {
  auto parents = world.iter<Parent>();
  std::size_t count = 0;
  for (auto [e, transform] : world.iter<Transform>())
    if (!parents.contains(e)) ++count;
  return count;
}

std::vector<Entity> children_of(const World& world, Entity entity) {
  if (auto children = world.get<Children>(entity)) return children->entities;
  return {};
}

bool is_active_in_hierarchy(const World& world, Entity entity) {
  auto inactive = world.iter<Inactive>();
  auto parents = world.iter<Parent>();
  Entity current = entity;
  std::size_t steps = 0;
  while (true) {
    if (inactive.contains(current)) return false;
    const Parent* up = parents.find(current);
    if (!up) return true;
    current = up->entity;
    if (++steps > parents.size()) panic_cycle(current);
  }
}

}  // namespace zem_scene
