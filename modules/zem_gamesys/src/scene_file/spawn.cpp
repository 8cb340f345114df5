/*
 * Turns scene records into live entities and back. Spawning first creates the entities with their
 * components and then links parents, so a record may name a parent that comes later. Collecting
 * walks subtrees and numbers the records afresh from 0, so an id has meaning only within its own
 * scene. Duplicating collects a subtree and spawns the result. A spawn that fails leaves the
 * entities made so far, so check_scene_links is the test to run beforehand.
 */
#include "zem_gamesys/scene_file/spawn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_gamesys::scene_file {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;

// Larger than any real child index; it asks set_parent for a place after the existing children.
constexpr std::uint32_t kAtEnd = std::numeric_limits<std::uint32_t>::max();

// The optional component records of an entity record, in the order
// spawning inserts them; collecting copies the same list back.
template <typename F>
void for_each_component_record(F&& f) {
  // Both directions use this list, so a new optional record added here is spawned and collected
  // alike. Tags, the enabled flag, disabled features and extra data are not in it and need
  // matching lines in insert_components and collect_one.
  f(&EntityData::camera);
  f(&EntityData::interface);
  f(&EntityData::model);
  f(&EntityData::sprite);
  f(&EntityData::particle_emitter);
  f(&EntityData::fog_emitter);
  f(&EntityData::light);
  f(&EntityData::script);
  f(&EntityData::collider);
  f(&EntityData::rigid_body);
  f(&EntityData::path);
  f(&EntityData::terrain);
  f(&EntityData::audio);
  f(&EntityData::post_volume);
  f(&EntityData::diagram);
  f(&EntityData::rig);
  f(&EntityData::rig_volume);
  f(&EntityData::shadow_caster);
  f(&EntityData::shadow_settings);
}

// A spawned terrain keeps the document's grid as it is (terrain_grid()
// guards its use), with a size of at least 0.1.
terrain::Terrain normalised(terrain::Terrain t) {
  t.size = t.size >= 0.1f ? t.size : 0.1f;  // NaN too
  return t;
}

zem_scene::Transform to_world(const Transform& t) { return {t.translation, t.rotation, t.scale}; }
Transform to_record(const zem_scene::Transform& t) { return {t.translation, t.rotation, t.scale}; }

void insert_components(World& world, Entity e, const EntityData& record) {
  // The callback gets a pointer to member, so one lambda serves all record types. A record without
  // a value inserts nothing.
  for_each_component_record([&](auto member) {
    const auto& value = record.*member;
    if (!value) return;
    // Chosen at compile time per type; terrain is the one record that is adjusted on its way into
    // the world.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*value)>, terrain::Terrain>) {
      world.insert(e, normalised(*value));
    } else {
      world.insert(e, *value);
    }
  });
  if (!record.tags.empty()) world.insert(e, Tags{record.tags});
  // Only false leaves a trace, as an Inactive marker. collect_one sets the flag only when it finds
  // that marker, and otherwise leaves the record's default.
  if (record.enabled == false) world.insert(e, zem_scene::Inactive{});
  if (!record.disabled.empty()) world.insert(e, DisabledFeatures{record.disabled});
  if (!record.extra.empty()) world.insert(e, record.extra);
}

EntityData collect_one(const World& world, Entity e) {
  EntityData d;
  if (auto name = world.get<zem_scene::Name>(e)) d.name = name->text;
  if (auto t = world.get<zem_scene::Transform>(e)) d.transform = to_record(*t);
  for_each_component_record([&](auto member) {
    using Component = typename std::remove_cvref_t<decltype(d.*member)>::value_type;
    d.*member = world.get_cloned<Component>(e);
  });
  if (auto tags = world.get<Tags>(e)) d.tags = tags->names;
  if (world.has<zem_scene::Inactive>(e)) d.enabled = false;
  if (auto disabled = world.get<DisabledFeatures>(e)) d.disabled = disabled->names;
  if (auto extra = world.get<ExtraData>(e)) d.extra = *extra;
  return d;
}

}  // namespace

// All ids are gathered before any parent is looked up, because a parent may stand after its child.
// A record that names itself passes, as its id is known; spawning leaves it unlinked.
zem::Result<void> check_scene_links(const SceneFile& scene) {
  std::unordered_set<std::uint32_t> ids;
  ids.reserve(scene.entities.size());
  for (const EntityData& record : scene.entities) {
    if (!ids.insert(record.id).second) return zem::fail("duplicate entity id {} in scene", record.id);
  }
  for (const EntityData& record : scene.entities) {
    if (record.parent && !ids.contains(*record.parent))
      return zem::fail("entity {} has unknown parent {}", record.id, *record.parent);
  }
  return {};
}

// With three roots in the world, numbering goes on at 3.
SpawnPlacement placement_after_roots(const World& world) {
  return SpawnPlacement{static_cast<std::uint32_t>(zem_scene::count_root_entities(world))};
}

// Appends after the present roots and refreshes the global transforms. The overload with a
// placement does not refresh them; that is left to its caller.
zem::Result<std::vector<Entity>> spawn_scene(World& world, const SceneFile& scene) {
  auto spawned = spawn_scene(world, scene, placement_after_roots(world));
  if (spawned) zem_scene::propagate_transforms(world);
  return spawned;
}

zem::Result<std::vector<Entity>> spawn_scene(World& world, const SceneFile& scene, SpawnPlacement placement) {
  std::uint32_t root_counter = placement.first_root_order;
  std::vector<Entity> spawned;
  spawned.reserve(scene.entities.size());
  std::unordered_map<std::uint32_t, Entity> by_id;
  by_id.reserve(scene.entities.size());

  for (const EntityData& record : scene.entities) {
    Entity e = zem_scene::spawn_named(world, record.name, to_world(record.transform));
    if (!by_id.emplace(record.id, e).second) return zem::fail("duplicate entity id {} in scene", record.id);
    insert_components(world, e, record);
    // Keeps the order of the records: the second pass pairs spawned[i] with entities[i], and
    // duplicate_subtree takes the first entry as the root.
    spawned.push_back(e);
  }

  for (std::size_t i = 0; i < scene.entities.size(); ++i) {
    const EntityData& record = scene.entities[i];
    if (record.parent) {
      auto parent = by_id.find(*record.parent);
      if (parent == by_id.end()) return zem::fail("entity {} has unknown parent {}", record.id, *record.parent);
      // A record naming itself, or closing a cycle, stays unlinked and
      // unnumbered.
      zem_scene::set_parent(world, spawned[i], parent->second, kAtEnd);
    } else {
      // Only records without a parent use up a number, so from a first order of 3 the roots get 3,
      // 4, 5, however many children lie between them.
      world.insert(spawned[i], zem_scene::RootOrder{root_counter++});
    }
  }
  return spawned;
}

namespace {

// The records of each root and its descendants, depth first, handed one at
// a time to `take`, which returns false to stop the walk; false when it was
// stopped.
template <typename Take>
bool for_each_collected(const World& world, std::span<const Entity> roots, Take&& take) {
  // Shared by all roots, so numbering runs on from one subtree into the next and ids stay unique
  // within the result.
  std::unordered_map<Entity, std::uint32_t> ids;
  std::uint32_t next = 0;
  for (Entity root : roots) {
    for (Entity e : zem_scene::collect_descendants(world, root)) {
      const std::uint32_t id = next++;
      ids.insert_or_assign(e, id);
      EntityData d = collect_one(world, e);
      d.id = id;
      // A root is recorded without a parent even if it has one in the world, so the collected
      // records stand on their own. For other entities the depth-first order has already put the
      // parent's id in the map.
      if (e != root) {
        if (auto parent = world.get<zem_scene::Parent>(e)) {
          if (auto it = ids.find(parent->entity); it != ids.end()) d.parent = it->second;
        }
      }
      if (!take(std::move(d))) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<EntityData> collect_scene(const World& world, std::span<const Entity> roots) {
  std::vector<EntityData> out;
  for_each_collected(world, roots, [&](EntityData&& d) {
    out.push_back(std::move(d));
    return true;
  });
  return out;
}

// Compares while walking and stops at the first difference, without building the whole list. The
// lengths must agree too: running out of records stops the walk, and records left over fail the
// last test.
bool collects_as(const World& world, std::span<const Entity> roots, std::span<const EntityData> records) {
  std::size_t next = 0;
  const bool walked =
      for_each_collected(world, roots, [&](EntityData&& d) { return next < records.size() && records[next++] == d; });
  return walked && next == records.size();
}

// The copy is first spawned as a root after all others, then moved next to the original. If the
// original has neither a parent nor a RootOrder, the copy stays at the end.
zem::Result<Entity> duplicate_subtree(World& world, Entity entity) {
  std::optional<Entity> parent;
  if (auto p = world.get<zem_scene::Parent>(entity)) parent = p->entity;
  const Entity roots[] = {entity};
  SceneFile copy{SceneFile::kVersion, collect_scene(world, roots)};
  auto spawned = spawn_scene(world, copy);
  if (!spawned) return zem::fail(std::move(spawned));
  const Entity root = spawned->front();

  if (parent) {
    std::vector<Entity> siblings = zem_scene::children_of(world, *parent);
    auto at = std::find(siblings.begin(), siblings.end(), entity);
    // The place right after the original: index 1 gives position 2. An original missing from its
    // parent's children sends the copy to the end.
    std::uint32_t position = at == siblings.end() ? kAtEnd : static_cast<std::uint32_t>(at - siblings.begin()) + 1;
    // The spawn numbered the copy as a root; that number goes before it becomes a child.
    world.remove<zem_scene::RootOrder>(root);
    zem_scene::set_parent(world, root, *parent, position);
  } else if (auto order = world.get_cloned<zem_scene::RootOrder>(entity)) {
    for (Entity other : zem_scene::root_entities(world)) {
      if (other == root) continue;
      // Makes room for the copy: with orders 0, 1, 2 and the original at 1, the 2 becomes 3 and
      // the copy takes 2.
      if (auto v = world.get_mut<zem_scene::RootOrder>(other); v && v->value > order->value) ++v->value;
    }
    world.insert(root, zem_scene::RootOrder{order->value + 1});
  }
  return root;
}

void despawn_scene_entities(World& world, std::span<const Entity> entities) {
  // Parentless entities go first and take their subtrees along, including children that are not in
  // the list. That can remove later entries, so each is tested for being alive.
  for (Entity e : entities) {
    if (world.is_alive(e) && !world.has<zem_scene::Parent>(e)) zem_scene::despawn_recursive(world, e);
  }
  // Catches the listed entities that are still there, such as those hanging under a parent outside
  // the list.
  for (Entity e : entities) {
    if (world.is_alive(e)) zem_scene::despawn_recursive(world, e);
  }
}

}  // namespace zem_gamesys::scene_file
