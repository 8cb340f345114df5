// Walks over all values of one component type in dense order, holding shared
// (Walk) or exclusive (WalkMut) access to the storage for as long as they
// live. Besides range iteration they offer constant-time lookups by entity,
// which is how systems join a second type without a hash lookup per entity.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "zem_ecs/access.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/sparse_set.hpp"

namespace zem_ecs {

template <typename T>
class Walk {
public:
  // An empty walk (the type has no storage).
  Walk() noexcept : set_(&empty_set()) {}
  explicit Walk(Ref<SparseSet<T>> ref) noexcept : ref_(std::move(ref)), set_(ref_ ? ref_.get() : &empty_set()) {}

  auto begin() const { return set_->begin(); }
  auto end() const { return set_->end(); }
  std::size_t size() const noexcept { return set_->size(); }
  bool empty() const noexcept { return set_->empty(); }

  // The value of exactly this handle, or null.
  const T* find(Entity e) const noexcept { return set_->get(e); }
  bool contains(Entity e) const noexcept { return set_->contains(e); }
  std::span<const Entity> entities() const noexcept { return set_->dense_entities(); }
  const SparseSet<T>& set() const noexcept { return *set_; }

  // Ends the access early; the walk is empty afterwards.
  void reset() noexcept {
    ref_.reset();
    set_ = &empty_set();
  }

private:
  static const SparseSet<T>& empty_set() {
    static const SparseSet<T> empty;
    return empty;
  }
  Ref<SparseSet<T>> ref_;
  const SparseSet<T>* set_;
};

template <typename T>
class WalkMut {
public:
  explicit WalkMut(Mut<SparseSet<T>> mut) noexcept : mut_(std::move(mut)) {}

  auto begin() { return mut_->begin(); }
  auto end() { return mut_->end(); }
  std::size_t size() const noexcept { return mut_.get()->size(); }
  bool empty() const noexcept { return mut_.get()->empty(); }

  T* find(Entity e) noexcept { return mut_.get()->get_mut(e); }
  bool contains(Entity e) const noexcept { return mut_.get()->contains(e); }
  std::span<const Entity> entities() const noexcept { return mut_.get()->dense_entities(); }
  SparseSet<T>& set() noexcept { return *mut_.get(); }

private:
  Mut<SparseSet<T>> mut_;
};

}  // namespace zem_ecs
