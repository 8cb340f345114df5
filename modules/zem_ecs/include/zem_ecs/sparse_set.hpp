// The per-type component storage: a sparse array indexed by entity index that
// points into two packed arrays (entities and values), so lookup is constant
// time and iteration walks contiguous memory. The sparse array is kept in
// fixed-size pages made on first use: a new highest index costs nothing
// unless it opens a page, and a far index does not pay for the gap before it.
// The packed arrays double when full (see DenseArray).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zem_ecs/dense_array.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/entity_snapshot.hpp"

namespace zem_ecs {

// What the sparse array says of one entity index: whether a value is held,
// its dense position and the generation of the handle held there.
struct SparseSlot {
  std::uint32_t present = 0;
  std::uint32_t position = 0;
  std::uint32_t generation = 0;
};

template <typename T>
class SparseSet {
  // A marker type without data keeps no values, only its entity list.
  static constexpr bool kMarker = std::is_empty_v<T>;

  // The stored slot, 4 bytes: dense position + 1 (0: absent, so a new page
  // is all zero bytes). The generation of the handle held there is the
  // dense entity's: a lookup checks the exact handle against it, and the
  // sparse array costs half the memory of one that kept a copy.
  struct Slot {
    std::uint32_t dense = 0;
  };
  using Page = std::unique_ptr<Slot[]>;

  // Entity order (index, then generation) as one 64-bit number.
  static std::uint64_t order_key(Entity e) noexcept { return std::uint64_t{e.index} << 32 | e.generation; }
  // Equality of index and generation as one 64-bit comparison.
  static bool same_handle(Entity a, Entity b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }

public:
  using value_type = T;

  SparseSet() = default;
  // The source is left empty, and both count a change of layout: a query
  // list made over either no longer trusts the positions it saw.
  SparseSet(SparseSet&& other) { take(other); }
  SparseSet& operator=(SparseSet&& other) {
    if (this != &other) take(other);
    return *this;
  }
  // Lists still reading the entity array in place keep it.
  ~SparseSet() {
    if (lent_) lent_->take_over(std::move(dense_entities_));
  }

  std::size_t size() const noexcept { return dense_entities_.size(); }
  bool empty() const noexcept { return dense_entities_.empty(); }

  // Slots per sparse page.
  static constexpr std::uint32_t kPageBits = 12;
  static constexpr std::uint32_t kPageSize = 1u << kPageBits;

  // One more than the highest entity index ever inserted, or 0; never shrinks.
  std::size_t sparse_length() const noexcept { return sparse_length_; }
  // Pages of the sparse array that exist (each kPageSize slots).
  std::size_t sparse_pages() const noexcept {
    std::size_t n = 0;
    for (const auto& page : pages_) n += page != nullptr;
    return n;
  }
  // The slot of an entity index; absent beyond the sparse array or its pages.
  SparseSlot slot(std::uint32_t index) const noexcept {
    const Slot* s = slot_ptr(index);
    if (!s || s->dense == 0) return SparseSlot{};
    return SparseSlot{1, s->dense - 1, dense_entities_[s->dense - 1].generation};
  }
  std::span<const Entity> dense_entities() const noexcept { return dense_entities_; }
  // Whether the dense entities ascend (index, then generation): true until a
  // removal moves the last entity into a gap or an entity is appended below
  // the last one, and again once the set is empty.
  bool dense_sorted() const noexcept { return sorted_; }
  // The dense entities as they stand, for a list to read in place: shared
  // with every list made since the last change, and handed over to them at
  // the next one (see EntitySnapshot).
  SharedSnapshot snapshot_entities() const {
    if (lent_) return SharedSnapshot(lent_);
    return EntitySnapshot::lent(dense_entities_, &lent_);
  }
  // Grows whenever a dense position comes to hold another entity (an
  // append, a removal, a newer generation taking a slot over); two equal
  // readings mean every dense position holds the same entity as before.
  // Replacing a value in place leaves it as it was.
  std::uint64_t layout_changes() const noexcept { return layout_changes_; }
  std::span<const T> dense_values() const noexcept
    requires(!kMarker)
  {
    return dense_values_;
  }
  std::span<T> dense_values() noexcept
    requires(!kMarker)
  {
    return dense_values_;
  }

  // Dense position of exactly this handle (index and generation), if held.
  std::optional<std::uint32_t> lookup(Entity e) const noexcept {
    std::uint32_t position;
    if (!find(e, position)) return std::nullopt;
    return position;
  }

  // The same as lookup, for hot loops: one sparse read and the dense entity.
  bool find(Entity e, std::uint32_t& position) const noexcept { return pages().find(e, position); }

  // The sparse pages as they stand, for a loop that finds many entities
  // without reading the set's members again for each (valid until the set
  // changes).
  class Pages {
  public:
    [[gnu::always_inline]] bool find(Entity e, std::uint32_t& position) const noexcept {
      const std::size_t page = e.index >> kPageBits;
      if (page >= count_ || !pages_[page]) return false;
      const Slot& slot = pages_[page][e.index & (kPageSize - 1)];
      position = slot.dense - 1;
      return slot.dense != 0 && entities_[position].generation == e.generation;
    }

  private:
    friend class SparseSet;
    Pages(const Page* pages, std::size_t count, const Entity* entities)
        : pages_(pages), count_(count), entities_(entities) {}
    const Page* pages_;
    std::size_t count_;
    const Entity* entities_;  // the dense entities, for the generation held
  };
  Pages pages() const noexcept { return Pages(pages_.data(), pages_.size(), dense_entities_.data()); }

  // Finds the entities of a walk over another set in this one, guessing
  // their dense positions from the last one found before reading the sparse
  // pages: first as many places on as the entity's index is past the last
  // one's (right wherever this set lists every index in between, in order:
  // a type held by a run of entities, walked through a type that only some
  // of them hold), then the next place (right where both sets list the same
  // entities in the same order, whatever their indices). A guess is checked
  // against the exact handle, and needs no read that depends on another.
  class Probe {
  public:
    explicit Probe(const SparseSet& set) noexcept
        : entities_(set.dense_entities_.data()), size_(set.dense_entities_.size()), pages_(set.pages()) {}
    // Inlined into the caller's loop even where the compiler would call it:
    // a call keeps the guesses in memory instead of registers.
    [[gnu::always_inline]] bool find(Entity e, std::uint32_t& position) noexcept {
      const std::uint32_t skip = last_position_ + (e.index - last_index_);
      const std::uint32_t next = last_position_ + 1;
      if (at(skip, e)) [[likely]] {
        position = skip;
      } else if (skip != next && at(next, e)) {
        position = next;
      } else if (!pages_.find(e, position)) {
        return false;
      }
      seen(e, position);
      return true;
    }
    // e is known to sit at that dense position.
    void seen(Entity e, std::uint32_t position) noexcept {
      last_position_ = position;
      last_index_ = e.index;
    }

  private:
    bool at(std::uint32_t position, Entity e) const noexcept {
      return position < size_ && same_handle(entities_[position], e);
    }
    const Entity* entities_;
    std::size_t size_;
    Pages pages_;
    std::uint32_t last_position_ = 0;
    std::uint32_t last_index_ = 0;
  };

  // find, trying the dense position `position` first: in a walk over
  // entities in this set's dense order (a query list of types inserted
  // together) the next entity sits one past the last one found, and one
  // dense read replaces the sparse one.
  bool find_from(Entity e, std::uint32_t& position) const noexcept {
    if (position < dense_entities_.size() && same_handle(dense_entities_[position], e)) [[likely]]
      return true;
    return find(e, position);
  }

  // find, guessing the dense position from the last one it found as a Probe
  // does (first as many places on as the index moved, then the next place),
  // with the guess kept in the set for its callers and checked against the
  // exact handle like any other: a walk of a list over this set mostly
  // reads one dense entity instead of the sparse array.
  bool find_near(Entity e, std::uint32_t& position) const noexcept {
    const std::uint32_t skip = near_position_ + (e.index - near_index_);
    const std::uint32_t next = near_position_ + 1;
    auto at = [&](std::uint32_t p) { return p < dense_entities_.size() && same_handle(dense_entities_[p], e); };
    if (at(skip)) {
      position = skip;
    } else if (skip != next && at(next)) {
      position = next;
    } else if (!find(e, position)) {
      return false;
    }
    near_position_ = position;
    near_index_ = e.index;
    return true;
  }

  bool contains(Entity e) const noexcept { return lookup(e).has_value(); }

  const T* get(Entity e) const noexcept {
    auto d = lookup(e);
    return d ? &value_at(*d) : nullptr;
  }
  T* get_mut(Entity e) noexcept {
    auto d = lookup(e);
    return d ? &value_at(*d) : nullptr;
  }

  const T& value_at(std::size_t position) const noexcept {
    if constexpr (kMarker) {
      return marker_;
    } else {
      return dense_values_[position];
    }
  }
  T& value_at(std::size_t position) noexcept {
    if constexpr (kMarker) {
      return marker_;
    } else {
      return dense_values_[position];
    }
  }

  // Appends the value of an entity whose index holds none and returns true;
  // otherwise returns false and leaves `value` as it was.
  bool append(Entity e, T& value) {
    Slot* found = slot_ptr(e.index);
    Slot& slot = found ? *found : make_page(e.index);
    if (slot.dense != 0) return false;
    const auto position = static_cast<std::uint32_t>(dense_entities_.size());
    const bool ascends = position == 0 || order_key(dense_entities_[position - 1]) < order_key(e);
    change_layout();
    dense_entities_.push_back(e);
    if constexpr (!kMarker) {
      try {
        dense_values_.push_back(std::move(value));
      } catch (...) {
        dense_entities_.pop_back();
        throw;
      }
    }
    slot = Slot{position + 1};
    sorted_ &= ascends;
    sparse_length_ = std::max(sparse_length_, std::size_t{e.index} + 1);
    return true;
  }

  // Inserts or replaces. Returns the value this very handle held before; a
  // value of an older generation of the same index is destroyed instead, and
  // the slot is taken over in place.
  std::optional<T> insert(Entity e, T value) {
    if (append(e, value)) return std::nullopt;
    const std::uint32_t d = slot_ptr(e.index)->dense - 1;
    if (dense_entities_[d] == e) {
      if constexpr (kMarker) {
        return std::optional<T>(std::move(value));
      } else {
        std::optional<T> previous(std::move(dense_values_[d]));
        dense_values_[d] = std::move(value);
        return previous;
      }
    }
    // A newer generation of the same index: no other entity of the set has
    // that index, so the order stays as it was.
    change_layout();
    dense_entities_[d] = e;
    if constexpr (!kMarker) dense_values_[d] = std::move(value);
    return std::nullopt;
  }

  // Removes this very handle's value, moving the last value into its place.
  std::optional<T> remove(Entity e) {
    auto found = lookup(e);
    if (!found) return std::nullopt;
    const std::uint32_t d = *found;
    const std::size_t last = dense_entities_.size() - 1;
    change_layout();
    std::optional<T> out;
    if constexpr (kMarker) {
      out.emplace();
    } else {
      out.emplace(std::move(dense_values_[d]));
      if (d != last) dense_values_[d] = std::move(dense_values_[last]);
      dense_values_.pop_back();
    }
    if (d != last) {
      dense_entities_[d] = dense_entities_[last];
      slot_ptr(dense_entities_[d].index)->dense = d + 1;
    }
    dense_entities_.pop_back();
    slot_ptr(e.index)->dense = 0;
    // The last entity moved into the gap lands before its smaller neighbour
    // unless the gap was the new last position.
    if (d + 1 < last) sorted_ = false;
    if (dense_entities_.empty()) sorted_ = true;
    return out;
  }

  // Walk in dense order, yielding (Entity, value&).
  template <bool Const>
  class Iterator {
    using Set = std::conditional_t<Const, const SparseSet, SparseSet>;
    using Value = std::conditional_t<Const, const T&, T&>;

  public:
    using value_type = std::tuple<Entity, Value>;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(Set* set, std::size_t position) : set_(set), position_(position) {}
    value_type operator*() const { return value_type(set_->dense_entities_[position_], set_->value_at(position_)); }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++position_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

  private:
    Set* set_ = nullptr;
    std::size_t position_ = 0;
  };

  Iterator<true> begin() const { return {this, 0}; }
  Iterator<true> end() const { return {this, size()}; }
  Iterator<false> begin() { return {this, 0}; }
  Iterator<false> end() { return {this, size()}; }

private:
  // Before a dense position comes to hold another entity (or none): lists
  // reading the array in place get it, and layout_changes() moves on. A
  // failed copy leaves the set as it was.
  void change_layout() {
    if (lent_) [[unlikely]]
      hand_over();
    ++layout_changes_;
  }
  [[gnu::noinline]] void hand_over() {
    DenseArray<Entity> copy = dense_entities_.copy();
    lent_->take_over(std::move(dense_entities_));
    dense_entities_ = std::move(copy);
  }

  void take(SparseSet& other) {
    if (other.lent_) other.hand_over();
    if (lent_) lent_->take_over(std::move(dense_entities_));
    pages_ = std::exchange(other.pages_, {});
    sparse_length_ = std::exchange(other.sparse_length_, 0);
    dense_entities_ = std::move(other.dense_entities_);
    sorted_ = std::exchange(other.sorted_, true);
    if constexpr (!kMarker) dense_values_ = std::move(other.dense_values_);
    layout_changes_ = std::max(layout_changes_, other.layout_changes_) + 1;
    ++other.layout_changes_;
  }

  const Slot* slot_ptr(std::uint32_t index) const noexcept {
    const std::size_t page = index >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return &pages_[page][index & (kPageSize - 1)];
  }
  Slot* slot_ptr(std::uint32_t index) noexcept { return const_cast<Slot*>(std::as_const(*this).slot_ptr(index)); }
  // The slot of an index whose page is missing: makes the page (all slots
  // absent). Only the page table grows with the index, by a pointer per page
  // and geometrically. Out of line: once per kPageSize indices at most.
  [[gnu::noinline]] Slot& make_page(std::uint32_t index) {
    const std::size_t page = index >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Slot[]>(kPageSize);
    return pages_[page][index & (kPageSize - 1)];
  }

  std::vector<Page> pages_;
  std::size_t sparse_length_ = 0;
  DenseArray<Entity> dense_entities_;
  bool sorted_ = true;
  std::uint64_t layout_changes_ = 0;
  mutable EntitySnapshot* lent_ = nullptr;   // reads dense_entities_ in place
  mutable std::uint32_t near_position_ = 0;  // where find_near found near_index_ last
  mutable std::uint32_t near_index_ = 0;
  std::conditional_t<kMarker, std::tuple<>, DenseArray<T>> dense_values_;
  [[no_unique_address]] std::conditional_t<kMarker, T, std::tuple<>> marker_{};
};

}  // namespace zem_ecs
