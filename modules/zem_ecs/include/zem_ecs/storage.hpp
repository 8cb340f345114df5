// The abstract view through which the World holds every component storage:
// despawning and queries work through it without knowing the value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zem_base/type_name.hpp"
#include "zem_ecs/access.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/sparse_set.hpp"
#include "zem_ecs/type_key.hpp"

namespace zem_ecs {

class World;
template <bool Writable, typename... Ts>
class QueryList;

class Storage : public CellOwner {
public:
  virtual ~Storage() = default;

  // Removes and destroys the value of exactly this handle, if any. Takes
  // exclusive access for the call, so it fails while any handle is out.
  virtual void remove_entity(std::uint32_t index, std::uint32_t generation) = 0;
  // Takes shared access for the call.
  virtual bool contains(std::uint32_t index, std::uint32_t generation) const = 0;
  // Fails while a writer holds the cell; holds nothing.
  virtual std::size_t len() const = 0;
  // A copy of the entity list in dense order (shared access for the call).
  virtual std::vector<Entity> entities() const = 0;

protected:
  Storage() = default;

private:
  friend class World;
  // What a join of this storage with another last found (see World::query):
  // that this one's set holds every entity of the other's, and with
  // `same_positions` also that its dense entities begin with all of the
  // other's, as the two stood at these layout counts
  // (SparseSet::layout_changes). While both counts stay, neither array has
  // changed, so the next join need not look again. Storages live as long as
  // their World, and a join never mixes Worlds: the other's address names
  // the same storage for as long as this one lives.
  struct LinedUp {
    const Storage* with = nullptr;
    std::uint64_t with_layout = 0;
    std::uint64_t own_layout = 0;
    bool same_positions = false;
  };
  mutable LinedUp lined_up_;
};

// The cell holding the SparseSet of one component type.
template <zem::NamedType T>
class ComponentStorage final : public Storage {
public:
  ComponentStorage() { own_cell(cell_); }

  void remove_entity(std::uint32_t index, std::uint32_t generation) override {
    access().acquire_exclusive();
    struct Release {
      AccessCell& c;
      ~Release() { c.release_exclusive(); }
    } release{access()};
    set_.remove(Entity{index, generation});
  }

  bool contains(std::uint32_t index, std::uint32_t generation) const override {
    access().check_shared();
    return set_.contains(Entity{index, generation});
  }

  std::size_t len() const override {
    access().check_shared();
    return set_.size();
  }

  std::vector<Entity> entities() const override {
    access().check_shared();
    auto list = set_.dense_entities();
    return std::vector<Entity>(list.begin(), list.end());
  }

  // The entity's value behind a handle holding shared (ref) or exclusive
  // (mut) access; empty, with the access given back, when it holds none.
  // `hint`: the dense position to try first; left one past the value found.
  Ref<T> ref(Entity e, std::uint32_t& hint) const {
    std::size_t position = 0;
    const bool found = find_position(e, hint, position);
    return ref_found(found, position);
  }
  Mut<T> mut(Entity e, std::uint32_t& hint) {
    std::size_t position = 0;
    const bool found = find_position(e, hint, position);
    return mut_found(found, position);
  }
  Ref<T> ref(Entity e) const {
    std::uint32_t anywhere = kNoHint;
    return ref(e, anywhere);
  }
  Mut<T> mut(Entity e) {
    std::uint32_t anywhere = kNoHint;
    return mut(e, anywhere);
  }
  static constexpr std::uint32_t kNoHint = ~std::uint32_t{0};

  // Shared or exclusive hold of the whole set.
  Ref<SparseSet<T>> borrow() const {
    cell_.acquire_shared();
    return Ref<SparseSet<T>>(&set_, &cell_);
  }
  Mut<SparseSet<T>> borrow_mut() {
    cell_.acquire_exclusive();
    return Mut<SparseSet<T>>(&set_, &cell_);
  }

  // See SparseSet::layout_changes.
  std::uint64_t layout_changes() const noexcept { return set_.layout_changes(); }

private:
  friend class World;
  template <bool Writable, typename... Ts>
  friend class QueryList;

  // Where e's value sits, trying `hint` first (left one past it when found).
  bool find_position(Entity e, std::uint32_t& hint, std::size_t& position) const noexcept {
    std::uint32_t at = hint;
    if (!set_.find_from(e, at)) [[unlikely]]
      return false;
    hint = at + 1;
    position = at;
    return true;
  }
  // A handle to the value at `position`, or an empty one when not found.
  // The access is taken either way, so a conflict is refused whether or not
  // the value exists; without a value it is given back at once. A value's
  // address is never null: saying so lets the compiler drop the empty-handle
  // checks of the caller's dereferences. Found after the branch that looked
  // it up, so a loop taking handles keeps one path through the access.
  Ref<T> ref_found(bool found, std::size_t position) const {
    cell_.acquire_shared();
    if (!found) [[unlikely]] {
      cell_.release_shared();
      return {};
    }
    const T* value = &set_.value_at(position);
    if (value == nullptr) __builtin_unreachable();
    return Ref<T>(value, &cell_);
  }
  Mut<T> mut_found(bool found, std::size_t position) {
    cell_.acquire_exclusive();
    if (!found) [[unlikely]] {
      cell_.release_exclusive();
      return {};
    }
    T* value = &set_.value_at(position);
    if (value == nullptr) __builtin_unreachable();
    return Mut<T>(value, &cell_);
  }

  mutable TypedAccessCell<T> cell_{zem::type_name<T>()};
  SparseSet<T> set_;
};

}  // namespace zem_ecs
