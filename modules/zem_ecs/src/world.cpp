#include "zem_ecs/world.hpp"

#include <algorithm>
#include <random>

#include "zem_base/log.hpp"
#include "zem_ecs/resource_scope.hpp"

namespace zem_ecs {
namespace {

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

World::World() : storages_(0, SeededKeyHash{random_seed()}), resources_(0, SeededKeyHash{random_seed()}) {}

World::~World() = default;
World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;

Entity World::spawn_reused() noexcept {
  const std::uint32_t index = free_.back();
  free_.pop_back();
  alive_[index] = 1;
  ++live_count_;
  return Entity{index, generations_[index]};
}

bool World::despawn_entity(Entity e) {
  if (!is_alive(e)) return false;
  // Check every storage before touching any, so a refused despawn leaves the
  // entity whole instead of half removed.
  for (const auto& [key, storage] : storages_) storage->access().check_exclusive();
  for (const auto& [key, storage] : storages_) storage->remove_entity(e.index, e.generation);
  alive_[e.index] = 0;
  ++generations_[e.index];  // wraps at 2^32 by unsigned arithmetic
  free_.push_back(e.index);
  --live_count_;
  return true;
}

ChangeStamp World::change_stamp(std::span<const TypeKey> ignored_resources) const {
  ChangeStamp stamp;
  stamp.resource_layout = resource_layout_;
  stamp.storages.reserve(storages_.size());
  for (const auto& [key, storage] : storages_) stamp.storages.emplace_back(key.hash, storage->access().changes());
  stamp.resources.reserve(resources_.size());
  for (const auto& [key, slot] : resources_) {
    if (std::ranges::find(ignored_resources, key) == ignored_resources.end())
      stamp.resources.emplace_back(key.hash, slot->access().changes());
  }
  // The maps' order is seeded per World; the stamp's is not.
  std::ranges::sort(stamp.storages);
  std::ranges::sort(stamp.resources);
  return stamp;
}

std::vector<Entity> World::alive_entities() const {
  std::vector<Entity> out;
  out.reserve(live_count_);
  for (std::size_t i = 0; i < alive_.size(); ++i)
    if (alive_[i]) out.push_back(Entity{static_cast<std::uint32_t>(i), generations_[i]});
  return out;
}

void World::index_storage(TypeKey key, Storage* storage) {
  std::vector<IndexEntry> table = storage_index_;
  if (2 * (storages_.size() + 1) > table.size()) {
    // Built aside, so a failed allocation leaves the index as it was.
    table.assign(std::max<std::size_t>(16, 2 * table.size()), IndexEntry{});
    for (const auto& [k, s] : storages_)
      if (s && s.get() != storage) {
        std::size_t i = index_home(k.hash) & (table.size() - 1);
        while (table[i].storage) i = (i + 1) & (table.size() - 1);
        table[i] = IndexEntry{k.hash, s.get()};
      }
  }
  std::size_t i = index_home(key.hash) & (table.size() - 1);
  while (table[i].storage) i = (i + 1) & (table.size() - 1);
  table[i] = IndexEntry{key.hash, storage};
  storage_index_ = std::move(table);
}

void World::panic_dead_entity(std::string_view type, Entity e) { zem::panic("insert {} on dead entity {}", type, e); }

void World::panic_missing_resource(std::string_view type) { zem::panic("missing resource {}", type); }

void World::panic_shared_key(std::string_view held, std::string_view wanted) {
  zem::panic("type names `{}` and `{}` share a type key", held, wanted);
}

void report_resource_not_restored(std::string_view type, std::string_view why) noexcept {
  try {
    zem::log::target("zem_ecs")->error("resource {} taken out could not be put back: {}", type, why);
  } catch (...) {
  }
}

}  // namespace zem_ecs
