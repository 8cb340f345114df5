// An entity list that never changes once made, shared by the query lists
// that read it. One made from a set's dense entities reads the set's own
// array in place: before the set changes that array in any way, it hands the
// array over to the snapshot and goes on with a copy. So a list costs no copy
// while nothing changes, and one copy at the first change after it was made,
// and a list made before a removal still walks the entities it listed.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "zem_ecs/dense_array.hpp"
#include "zem_ecs/entity.hpp"

namespace zem_ecs {

class SharedSnapshot;
template <typename T>
class SparseSet;

class EntitySnapshot {
public:
  EntitySnapshot(const EntitySnapshot&) = delete;
  EntitySnapshot& operator=(const EntitySnapshot&) = delete;

  std::span<const Entity> entities() const noexcept { return {data_, size_}; }

  // A snapshot of its own, holding these entities.
  static SharedSnapshot owning(DenseArray<Entity> entities);
  // One reading a set's array in place; `*lender` is the set's link to it,
  // set here and cleared when the last reader lets go first.
  static SharedSnapshot lent(const DenseArray<Entity>& array, EntitySnapshot** lender);

private:
  friend class SharedSnapshot;
  template <typename T>
  friend class SparseSet;

  EntitySnapshot() = default;
  // The set hands over its array (the one the snapshot reads) and forgets
  // the snapshot; the array's data stays where it is.
  void take_over(DenseArray<Entity>&& array) noexcept {
    kept_ = std::move(array);
    *lender_ = nullptr;
    lender_ = nullptr;
  }
  ~EntitySnapshot() {
    if (lender_) *lender_ = nullptr;
  }

  const Entity* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t readers_ = 0;  // the World never crosses threads: a plain count
  EntitySnapshot** lender_ = nullptr;
  DenseArray<Entity> kept_;
};

// A counted reference to a snapshot; empty reads as no entities.
class SharedSnapshot {
public:
  SharedSnapshot() noexcept = default;
  explicit SharedSnapshot(EntitySnapshot* s) noexcept : s_(s) {
    if (s_) ++s_->readers_;
  }
  SharedSnapshot(const SharedSnapshot& other) noexcept : SharedSnapshot(other.s_) {}
  SharedSnapshot(SharedSnapshot&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  SharedSnapshot& operator=(SharedSnapshot other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~SharedSnapshot() {
    if (s_ && --s_->readers_ == 0) delete s_;
  }

  const Entity* data() const noexcept { return s_ ? s_->data_ : nullptr; }
  std::size_t size() const noexcept { return s_ ? s_->size_ : 0; }
  std::span<const Entity> entities() const noexcept { return {data(), size()}; }

private:
  friend class EntitySnapshot;
  EntitySnapshot* s_ = nullptr;
};

inline SharedSnapshot EntitySnapshot::owning(DenseArray<Entity> entities) {
  SharedSnapshot shared(new EntitySnapshot());
  EntitySnapshot& s = *shared.s_;
  s.kept_ = std::move(entities);
  s.data_ = s.kept_.data();
  s.size_ = s.kept_.size();
  return shared;
}

inline SharedSnapshot EntitySnapshot::lent(const DenseArray<Entity>& array, EntitySnapshot** lender) {
  SharedSnapshot shared(new EntitySnapshot());
  EntitySnapshot& s = *shared.s_;
  s.data_ = array.data();
  s.size_ = array.size();
  s.lender_ = lender;
  *lender = &s;
  return shared;
}

}  // namespace zem_ecs
