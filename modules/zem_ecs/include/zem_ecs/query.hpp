// What World::query gives: the entities holding every requested type, in
// ascending order, together with the storages the query found. Reading the
// requested types through the list (get, get_mut) is checked exactly like
// World::get and World::get_mut but skips finding the storage by type for
// every entity. The list holds no access and stays valid while its World
// lives (storages are never dropped before the World).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zem_base/type_name.hpp"
#include "zem_ecs/access.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/storage.hpp"

namespace zem_ecs {

template <bool Writable, zem::NamedType... Ts>
class QueryList : public std::vector<Entity> {
  template <typename T>
  using StoragePtr = std::conditional_t<Writable, ComponentStorage<T>*, const ComponentStorage<T>*>;

public:
  QueryList() = default;
  // A null storage: the type has none (the list is then empty).
  QueryList(std::vector<Entity> entities, StoragePtr<Ts>... storages)
      : std::vector<Entity>(std::move(entities)), storages_(storages...) {}

  // Shared handle to the entity's value; empty when absent.
  template <zem::NamedType T>
  Ref<T> get(Entity e) const {
    const auto* s = storage_of<T>();
    return s ? s->ref(e, hint_of<T>()) : Ref<T>();
  }

  // Exclusive handle to the entity's value; empty when absent.
  template <zem::NamedType T>
  Mut<T> get_mut(Entity e) const
    requires Writable
  {
    auto* s = storage_of<T>();
    return s ? s->mut(e, hint_of<T>()) : Mut<T>();
  }

private:
  template <typename T>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < sizeof...(Ts) && !same[i]) ++i;
    return i;
  }
  template <typename T>
  auto* storage_of() const noexcept {
    static_assert(index_of<T>() < sizeof...(Ts), "a query list reads only the types it was made for");
    return std::get<index_of<T>()>(storages_);
  }
  // Where each type's value for the next entity probably sits: reading the
  // list in order mostly finds it there, without a sparse lookup.
  template <typename T>
  std::uint32_t& hint_of() const noexcept {
    return hints_[index_of<T>()];
  }

  std::tuple<StoragePtr<Ts>...> storages_{};
  mutable std::array<std::uint32_t, sizeof...(Ts)> hints_{};
};

}  // namespace zem_ecs
