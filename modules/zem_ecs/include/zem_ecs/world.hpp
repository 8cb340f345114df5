// The entity store: the entity table, one sparse-set storage per component
// type and one slot per resource type, both keyed by type. Every access is
// checked at run time: handles hold shared or exclusive access to their
// storage or resource, and changes that could move or destroy values
// (insert, remove, despawn, replacing or removing a resource) are refused
// with a zem::Panic while a handle to the affected storage or slot is out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_base/type_name.hpp"
#include "zem_ecs/access.hpp"
#include "zem_ecs/dense_array.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/entity_snapshot.hpp"
#include "zem_ecs/query.hpp"
#include "zem_ecs/resource.hpp"
#include "zem_ecs/sparse_set.hpp"
#include "zem_ecs/storage.hpp"
#include "zem_ecs/type_key.hpp"
#include "zem_ecs/view.hpp"
#include "zem_ecs/walk.hpp"

namespace zem_ecs {

// Hash of type keys, seeded per World so that no behaviour can come to depend
// on the maps' iteration order.
// A reading of World::change_stamp.
struct ChangeStamp {
  // (type key hash, change count) of every storage, and of every resource,
  // each by key.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> storages;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> resources;
  std::uint64_t resource_layout = 0;  // resources inserted, replaced or removed
  friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
};

struct SeededKeyHash {
  std::uint64_t seed = 0;
  std::size_t operator()(TypeKey key) const noexcept {
    std::uint64_t z = key.hash ^ seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

class World {
public:
  World();
  ~World();
  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- Entities ----

  // A new entity without components; reuses the most recently freed index.
  // Inline: spawning many entities in a row is a loop of a few stores.
  Entity spawn_entity() {
    if (!free_.empty()) return spawn_reused();
    const auto index = static_cast<std::uint32_t>(generations_.size());
    generations_.push_back(0);
    try {
      alive_.push_back(1);
    } catch (...) {
      // Both arrays keep one entry per index, or is_alive reads past one.
      generations_.pop_back();
      throw;
    }
    ++live_count_;
    return Entity{index, 0};
  }
  // Destroys the entity with all its components. False for a stale or never
  // valid handle (nothing changes). Refused while any storage is borrowed.
  bool despawn_entity(Entity e);
  bool is_alive(Entity e) const noexcept {
    return e.index < generations_.size() && alive_[e.index] && generations_[e.index] == e.generation;
  }
  // Every alive entity in ascending index order (a copy).
  std::vector<Entity> alive_entities() const;
  std::uint64_t live_count() const noexcept { return live_count_; }

  // ---- Components ----

  // T's storage, or null when T was never inserted. Takes no access.
  template <zem::NamedType T>
  const ComponentStorage<T>* storage() const {
    return find_storage<T>();
  }

  // T's storage, created empty when absent.
  template <zem::NamedType T>
  ComponentStorage<T>& storage_or_insert() {
    if (Storage* s = indexed(type_key<T>())) [[likely]]
      return checked<T>(*s);
    auto [it, created] = storages_.try_emplace(type_key<T>());
    if (created) {
      try {
        it->second = std::make_unique<ComponentStorage<T>>();
        index_storage(type_key<T>(), it->second.get());
      } catch (...) {
        storages_.erase(it);
        throw;
      }
    }
    return checked<T>(*it->second);
  }

  // Moves the value in; returns what this very entity held before. Panics
  // "insert {} on dead entity {}" for a dead handle (nothing changes).
  template <zem::NamedType T>
  std::optional<T> insert(Entity e, T value) {
    if (!is_alive(e)) [[unlikely]]
      panic_dead_entity(zem::type_name<T>(), e);
    auto& s = storage_or_insert<T>();
    s.access().begin_structural("insert");
    // A new value (the usual case) returns none without building it in a
    // temporary first.
    if (s.set_.append(e, value)) return std::nullopt;
    return s.set_.insert(e, std::move(value));
  }

  // Moves the value out, or none.
  template <zem::NamedType T>
  std::optional<T> remove(Entity e) {
    auto* s = find_storage<T>();
    if (!s) return std::nullopt;
    s->access().begin_structural("remove");
    return s->set_.remove(e);
  }

  // Shared handle to the entity's value; empty when absent.
  template <zem::NamedType T>
  Ref<T> get(Entity e) const {
    const auto* s = find_storage<T>();
    return s ? s->ref(e) : Ref<T>();
  }

  // Exclusive handle to the entity's value; empty when absent. Exclusive per
  // storage: handles of other types may be held at the same time.
  template <zem::NamedType T>
  Mut<T> get_mut(Entity e) {
    auto* s = find_storage<T>();
    return s ? s->mut(e) : Mut<T>();
  }

  template <zem::NamedType T>
  bool has(Entity e) const {
    const auto* s = find_storage<T>();
    if (!s) return false;
    s->access().check_shared();
    return s->set_.contains(e);
  }

  // A count that moves on between two readings whenever T's storage was
  // granted exclusive access or changed in structure (insert, remove,
  // despawn) in between; 0 while T has no storage. Equal readings mean no
  // value of T was written, added or removed in between.
  template <zem::NamedType T>
  std::uint64_t changes() const {
    const auto* s = find_storage<T>();
    return s ? s->access().changes() : 0;
  }

  template <zem::NamedType T>
  std::optional<T> get_cloned(Entity e) const {
    if (auto r = get<T>(e)) return std::optional<T>(*r);
    return std::nullopt;
  }

  // Walk over (Entity, const T&) in dense order; empty when T has no storage.
  template <zem::NamedType T>
  Walk<T> iter() const {
    const auto* s = find_storage<T>();
    if (!s) return Walk<T>();
    return Walk<T>(s->borrow());
  }

  // Walk over (Entity, T&) in dense order; creates T's storage when absent.
  template <zem::NamedType T>
  WalkMut<T> iter_mut() {
    return WalkMut<T>(storage_or_insert<T>().borrow_mut());
  }

  // The entities holding every requested type (one to three), ascending: the
  // entities of the smallest storage that all others contain. Holds no
  // access once it returns, and keeps what it listed whatever the World does
  // afterwards; when every entity of the smallest storage is kept in
  // ascending order, the list reads that storage's own array until it
  // changes (see EntitySnapshot), else it is a copy. The list keeps the
  // storages it found: its get and get_mut read the requested types without
  // finding them again (get_mut only from a query of a non-const World).
  template <zem::NamedType A, zem::NamedType... Rest>
  QueryList<false, A, Rest...> query() const {
    return query_in<false, A, Rest...>();
  }
  template <zem::NamedType A, zem::NamedType... Rest>
  QueryList<true, A, Rest...> query() {
    return query_in<true, A, Rest...>();
  }

  // Fast join: holds access to every requested storage while it lives
  // (shared for `const T`, exclusive for `T`). Empty when any type has no
  // storage; never creates one.
  template <typename... Ts>
  View<Ts...> view() {
    static_assert((zem::NamedType<std::remove_const_t<Ts>> && ...));
    return View<Ts...>(view_handle<Ts>()...);
  }

  // ---- Resources ----

  // Moves the value in, replacing (and destroying) any previous one.
  template <zem::NamedType T>
  void insert_resource(T value) {
    auto cell = std::make_unique<ResourceCell<T>>(std::move(value));
    auto it = resources_.find(type_key<T>());
    if (it == resources_.end()) {
      resources_.emplace(type_key<T>(), std::move(cell));
      ++resource_layout_;
      return;
    }
    it->second->access().begin_structural("insert_resource");
    auto old = std::exchange(it->second, std::move(cell));
    // The new cell counts from 0: the replacement itself must show.
    ++resource_layout_;
    old.reset();
  }

  // Takes the resource out of the World; none when absent. Use
  // ResourceScope to have it put back even when the work in between fails.
  template <zem::NamedType T>
  std::optional<T> remove_resource() {
    if (resources_.empty()) return std::nullopt;
    auto it = resources_.find(type_key<T>());
    if (it == resources_.end()) return std::nullopt;
    it->second->access().begin_structural("remove_resource");
    std::unique_ptr<ResourceSlot> slot = std::move(it->second);
    resources_.erase(it);
    ++resource_layout_;
    if (!slot->template holds<T>()) [[unlikely]]
      panic_shared_key(slot->type_name(), zem::type_name<T>());
    return std::optional<T>(std::move(static_cast<ResourceCell<T>&>(*slot).value_));
  }

  // The cell itself, without taking access; valid until the resource is
  // removed or replaced.
  template <zem::NamedType T>
  ResourceCell<T>* resource_cell() const {
    if (resources_.empty()) return nullptr;
    auto it = resources_.find(type_key<T>());
    if (it == resources_.end()) return nullptr;
    if (!it->second->template holds<T>()) [[unlikely]]
      panic_shared_key(it->second->type_name(), zem::type_name<T>());
    return static_cast<ResourceCell<T>*>(it->second.get());
  }

  template <zem::NamedType T>
  Ref<T> try_resource() const {
    auto* cell = resource_cell<T>();
    return cell ? cell->borrow() : Ref<T>();
  }

  template <zem::NamedType T>
  Mut<T> try_resource_mut() {
    auto* cell = resource_cell<T>();
    return cell ? cell->borrow_mut() : Mut<T>();
  }

  // Panics "missing resource {}" when absent.
  template <zem::NamedType T>
  Ref<T> resource() const {
    auto* cell = resource_cell<T>();
    if (!cell) [[unlikely]]
      panic_missing_resource(zem::type_name<T>());
    return cell->borrow();
  }

  template <zem::NamedType T>
  Mut<T> resource_mut() {
    auto* cell = resource_cell<T>();
    if (!cell) [[unlikely]]
      panic_missing_resource(zem::type_name<T>());
    return cell->borrow_mut();
  }

  // ---- Change counts ----

  // Every change count of the World at one moment: each storage's and each
  // resource's (see changes()), and how many times a resource was inserted,
  // replaced or removed. Two equal stamps mean nothing at all was written,
  // added or removed in between, except in the resources left out.
  ChangeStamp change_stamp(std::span<const TypeKey> ignored_resources = {}) const;

private:
  // spawn_entity with a freed index to take.
  Entity spawn_reused() noexcept;
  using StorageMap = std::unordered_map<TypeKey, std::unique_ptr<Storage>, SeededKeyHash>;
  using ResourceMap = std::unordered_map<TypeKey, std::unique_ptr<ResourceSlot>, SeededKeyHash>;

  template <zem::NamedType T>
  ComponentStorage<T>* find_storage() const {
    Storage* s = indexed(type_key<T>());
    return s ? &checked<T>(*s) : nullptr;
  }

  // The storages of the map again, in an open-addressed table by key: every
  // typed access finds its storage here with a mask and a compare or two
  // instead of a hashed map lookup. Storages are never dropped before the
  // World, so entries never go stale.
  struct IndexEntry {
    std::uint64_t key = 0;
    Storage* storage = nullptr;
  };
  static std::size_t index_home(std::uint64_t key) noexcept { return static_cast<std::size_t>(key ^ (key >> 32)); }
  Storage* indexed(TypeKey key) const noexcept {
    if (storage_index_.empty()) return nullptr;
    const std::size_t mask = storage_index_.size() - 1;
    for (std::size_t i = index_home(key.hash) & mask;; i = (i + 1) & mask) {
      const IndexEntry& entry = storage_index_[i];
      if (entry.key == key.hash && entry.storage) return entry.storage;
      if (!entry.storage) return nullptr;
    }
  }
  void index_storage(TypeKey key, Storage* storage);

  template <zem::NamedType T>
  static ComponentStorage<T>& checked(Storage& s) {
    if (!s.template holds<T>()) [[unlikely]]
      panic_shared_key(s.type_name(), zem::type_name<T>());
    return static_cast<ComponentStorage<T>&>(s);
  }

  template <bool Writable, zem::NamedType A, zem::NamedType... Rest>
  QueryList<Writable, A, Rest...> query_in() const {
    static_assert(sizeof...(Rest) <= 2, "query takes one to three component types");
    using List = QueryList<Writable, A, Rest...>;
    const auto storages = std::tuple{find_storage<A>(), find_storage<Rest>()...};
    std::array<bool, 1 + sizeof...(Rest)> aligned{};
    SharedSnapshot entities = std::apply(
        [&](auto*... found) {
          if ((!found || ...)) return SharedSnapshot();
          (found->access().check_shared(), ...);
          return held_by_all(aligned, *found...);
        },
        storages);
    return List(std::move(entities), storages, aligned);
  }

  template <typename T>
  ViewHandle<T> view_handle() {
    using U = std::remove_const_t<T>;
    auto* s = find_storage<U>();
    if (!s) return {};
    if constexpr (std::is_const_v<T>) {
      return s->borrow();
    } else {
      return s->borrow_mut();
    }
  }

  // The entities every storage's set holds, ascending: the dense entities
  // of the first smallest set, kept where all the others hold the entity
  // too. When all of them are kept in ascending order, the list is that
  // set's own array, read in place (see EntitySnapshot); otherwise a copy.
  // `aligned[k]`: whether the k-th set holds list[i] at dense position i,
  // for every i.
  template <std::size_t N, typename... Stores>
  static SharedSnapshot held_by_all(std::array<bool, N>& aligned, const Stores&... stores) {
    const std::span<const Entity> lists[] = {stores.set_.dense_entities()...};
    const bool ascending[] = {stores.set_.dense_sorted()...};
    const auto pick = static_cast<std::size_t>(
        std::min_element(std::begin(lists), std::end(lists), [](auto a, auto b) { return a.size() < b.size(); }) -
        std::begin(lists));
    const std::span<const Entity> dense = lists[pick];
    if (dense.empty()) return SharedSnapshot();
    aligned.fill(true);
    DenseArray<Entity> kept;
    bool copied = false;
    if constexpr (N > 1) {
      const Storage* const all[] = {&stores...};
      const std::uint64_t layouts[] = {stores.set_.layout_changes()...};
      copied = keep_held(kept, aligned, *all[pick], layouts[pick], dense, stores...);
    }
    // What is kept of an ascending list ascends; the set knows whether its
    // dense order does (insertion order until the first removal, mostly).
    if (!copied && ascending[pick]) return lend(pick, stores.set_...);
    if (!copied) kept.append(dense.data(), dense.size());
    if (!ascending[pick]) std::sort(kept.begin(), kept.end());
    aligned.fill(false);
    return EntitySnapshot::owning(std::move(kept));
  }

  // The pick-th set's entities, read in place.
  template <typename... Sets>
  static SharedSnapshot lend(std::size_t pick, const Sets&... sets) {
    SharedSnapshot out;
    std::size_t k = 0;
    ((k++ == pick ? (out = sets.snapshot_entities(), 0) : 0), ...);
    return out;
  }

  // What an earlier join found of `store`'s set against `picked`'s, neither
  // having changed its layout since.
  enum class Known { nothing, holds_all, lined_up };
  template <typename Store>
  static Known known_join(const Store& store, const Storage& picked, std::uint64_t picked_layout) noexcept {
    if (&static_cast<const Storage&>(store) == &picked) return Known::lined_up;
    const Storage::LinedUp& seen = store.lined_up_;
    if (seen.with != &picked || seen.with_layout != picked_layout || seen.own_layout != store.set_.layout_changes())
      return Known::nothing;
    return seen.same_positions ? Known::lined_up : Known::holds_all;
  }

  // Walks `dense` (the picked storage's dense entities) a block at a time.
  // A block where a set holds the same entities at the same positions
  // (types inserted together) needs no lookup for that set; `aligned[k]` is
  // cleared unless the k-th set lined up in every block. Once some entity is
  // not held by all, the ones that are go into `kept` (also those before
  // it), and the result is true; false means every entity of `dense` is
  // held. What a join finds of each set is kept with that set's storage: a
  // set that lined up with the picked one, or held all its entities, in an
  // earlier join, neither having changed its layout since, does so again
  // without looking.
  template <std::size_t N, typename... Stores>
  static bool keep_held(DenseArray<Entity>& kept, std::array<bool, N>& aligned, const Storage& picked,
                        std::uint64_t picked_layout, std::span<const Entity> dense, const Stores&... stores) {
    const Known known[] = {known_join(stores, picked, picked_layout)...};
    if (std::all_of(std::begin(known), std::end(known), [](Known k) { return k != Known::nothing; })) {
      for (std::size_t k = 0; k < N; ++k) aligned[k] = known[k] == Known::lined_up;
      return false;
    }
    constexpr std::size_t kBlock = 256;
    bool copying = false;
    for (std::size_t from = 0; from < dense.size(); from += kBlock) {
      const std::size_t len = std::min(kBlock, dense.size() - from);
      auto same = [&](const auto& set, Known before) {
        if (before == Known::lined_up) return true;
        const auto own = set.dense_entities();
        return from + len <= own.size() &&
               std::memcmp(own.data() + from, dense.data() + from, len * sizeof(Entity)) == 0;
      };
      std::size_t k = 0;
      const bool lined_up[] = {same(stores.set_, known[k++])...};
      bool all = true;
      for (k = 0; k < N; ++k) {
        aligned[k] = aligned[k] && lined_up[k];
        all = all && lined_up[k];
      }
      if (all) {
        if (copying) kept.append(dense.data() + from, len);
        continue;
      }
      for (std::size_t j = from; j < from + len; ++j) {
        if ((stores.set_.contains(dense[j]) && ...)) {
          if (copying) kept.push_back(dense[j]);
        } else if (!copying) {
          copying = true;
          kept.reserve(dense.size());
          kept.append(dense.data(), j);
        }
      }
    }
    // A set that lined up in every block holds every entity; when nothing
    // was left out, every set does.
    std::size_t k = 0;
    auto remember = [&](const auto& store) {
      if (known[k] == Known::nothing && (aligned[k] || !copying))
        store.lined_up_ = {&picked, picked_layout, store.set_.layout_changes(), aligned[k]};
      ++k;
    };
    (remember(stores), ...);
    return copying;
  }

  [[noreturn]] static void panic_dead_entity(std::string_view type, Entity e);
  [[noreturn]] static void panic_missing_resource(std::string_view type);
  [[noreturn]] static void panic_shared_key(std::string_view held, std::string_view wanted);

  DenseArray<std::uint32_t> generations_;
  DenseArray<std::uint8_t> alive_;
  std::vector<std::uint32_t> free_;
  std::uint64_t live_count_ = 0;
  StorageMap storages_;
  std::vector<IndexEntry> storage_index_;  // power-of-two size, at most half full
  ResourceMap resources_;
  std::uint64_t resource_layout_ = 0;  // see ChangeStamp
};

}  // namespace zem_ecs
