// What World::query gives: the entities holding every requested type, in
// ascending order, together with the storages the query found. It reads like
// a const std::vector<Entity> and converts to one; its entities never change
// (they are shared with its copies, see EntitySnapshot). Reading the
// requested types through the list (get, get_mut) is checked exactly like
// World::get and World::get_mut but skips finding the storage by type for
// every entity. The list holds no access and its reads stay valid while its
// World lives (storages are never dropped before the World): the World may
// change in any way between two reads.
//
// Finding a value: when a type's set held the listed entities at the list's
// own positions (types inserted together) and no dense position of that set
// has changed since, the entity the list's iterator gave last sits at its
// list position, so a read of that entity needs no lookup at all. Otherwise
// it tries the dense position after the last one found, then the sparse
// array.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zem_base/type_name.hpp"
#include "zem_ecs/access.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/entity_snapshot.hpp"
#include "zem_ecs/storage.hpp"

namespace zem_ecs {

template <bool Writable, typename... Ts>
class QueryList {
  static_assert((zem::NamedType<Ts> && ...), "a query list reads named component types");
  template <typename T>
  using StoragePtr = std::conditional_t<Writable, ComponentStorage<T>*, const ComponentStorage<T>*>;
  static constexpr std::size_t kCount = sizeof...(Ts);

public:
  using value_type = Entity;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const Entity&;
  using const_reference = const Entity&;

  // A random-access iterator over the entities; reading through it also
  // tells the list which entity was given last. Invalidated like a vector's.
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Entity;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entity*;
    using reference = const Entity&;

    iterator() = default;
    reference operator*() const noexcept {
      list_->given_ = at_;
      return *at_;
    }
    pointer operator->() const noexcept { return &**this; }
    reference operator[](difference_type n) const noexcept { return *(*this + n); }
    iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    iterator operator++(int) noexcept { return {at_++, list_}; }
    iterator& operator--() noexcept {
      --at_;
      return *this;
    }
    iterator operator--(int) noexcept { return {at_--, list_}; }
    iterator& operator+=(difference_type n) noexcept {
      at_ += n;
      return *this;
    }
    iterator& operator-=(difference_type n) noexcept {
      at_ -= n;
      return *this;
    }
    friend iterator operator+(iterator i, difference_type n) noexcept { return i += n; }
    friend iterator operator+(difference_type n, iterator i) noexcept { return i += n; }
    friend iterator operator-(iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(iterator a, iterator b) noexcept { return a.at_ - b.at_; }
    friend bool operator==(iterator a, iterator b) noexcept { return a.at_ == b.at_; }
    friend std::strong_ordering operator<=>(iterator a, iterator b) noexcept { return a.at_ <=> b.at_; }

  private:
    friend class QueryList;
    iterator(const Entity* at, const QueryList* list) noexcept : at_(at), list_(list) {}
    const Entity* at_ = nullptr;
    const QueryList* list_ = nullptr;
  };
  using const_iterator = iterator;

  QueryList() = default;
  // A null storage: the type has none (the list is then empty). `aligned`:
  // which types' sets held entities[i] at dense position i, for every i.
  QueryList(SharedSnapshot entities, std::tuple<StoragePtr<Ts>...> storages, std::array<bool, kCount> aligned)
      : entities_(std::move(entities)), data_(entities_.data()), size_(entities_.size()), storages_(storages) {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((listed_layout_[K] = aligned[K] && std::get<K>(storages_) ? std::get<K>(storages_)->layout_changes() : kNever),
       ...);
    }(std::index_sequence_for<Ts...>{});
  }
  // Copies share the entities, which never change.
  QueryList(const QueryList&) = default;
  QueryList& operator=(const QueryList&) = default;
  // The source is left empty.
  QueryList(QueryList&& other) noexcept
      : entities_(std::move(other.entities_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        storages_(other.storages_),
        listed_layout_(other.listed_layout_),
        hints_(other.hints_),
        given_(std::exchange(other.given_, nullptr)) {
    other.listed_layout_.fill(kNever);
  }
  QueryList& operator=(QueryList&& other) noexcept {
    if (this != &other) {
      entities_ = std::move(other.entities_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      storages_ = other.storages_;
      listed_layout_ = other.listed_layout_;
      hints_ = other.hints_;
      given_ = std::exchange(other.given_, nullptr);
      other.listed_layout_.fill(kNever);
    }
    return *this;
  }
  ~QueryList() = default;

  // ---- The entities, read only ----
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Entity& operator[](std::size_t i) const noexcept { return data_[i]; }
  const Entity& front() const noexcept { return data_[0]; }
  const Entity& back() const noexcept { return data_[size_ - 1]; }
  const Entity* data() const noexcept { return data_; }
  iterator begin() const noexcept { return {data_, this}; }
  iterator end() const noexcept { return {data_ + size_, this}; }

  operator std::vector<Entity>() const { return std::vector<Entity>(data_, data_ + size_); }
  friend bool operator==(const QueryList& list, const std::vector<Entity>& entities) {
    return std::equal(list.data_, list.data_ + list.size_, entities.begin(), entities.end());
  }

  // ---- Reading the requested types ----

  // Shared handle to the entity's value; empty when absent.
  template <zem::NamedType T>
  Ref<T> get(Entity e) const {
    constexpr std::size_t K = index_of<T>();
    static_assert(K < kCount, "a query list reads only the types it was made for");
    const auto* s = std::get<K>(storages_);
    std::size_t position = 0;
    bool found = listed_position<K>(e, position);
    if (!found) [[unlikely]] {
      if (!s) return Ref<T>();
      found = s->find_position(e, hint_of<T>(), position);
    }
    return s->ref_found(found, position);
  }

  // Exclusive handle to the entity's value; empty when absent.
  template <zem::NamedType T>
  Mut<T> get_mut(Entity e) const
    requires Writable
  {
    constexpr std::size_t K = index_of<T>();
    static_assert(K < kCount, "a query list reads only the types it was made for");
    auto* s = std::get<K>(storages_);
    std::size_t position = 0;
    bool found = listed_position<K>(e, position);
    if (!found) [[unlikely]] {
      if (!s) return Mut<T>();
      found = s->find_position(e, hint_of<T>(), position);
    }
    return s->mut_found(found, position);
  }

private:
  // Never a set's layout count (counts only grow, one per change, and never
  // get this far): for a type whose set did not line up with the list.
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  template <typename T>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < kCount && !same[i]) ++i;
    return i;
  }
  // Where each type's value for the next entity probably sits: reading the
  // list in order mostly finds it there, without a sparse lookup.
  template <typename T>
  std::uint32_t& hint_of() const noexcept {
    return hints_[index_of<T>()];
  }

  // The dense position of e in the K-th set without a lookup: e is the
  // entity the iterator gave last, the set held every listed entity at its
  // list position, and none of its dense positions changed since. The
  // entities never change after listing, so this cannot name a position
  // holding another entity. An entity was given, so the list is not empty
  // and every storage exists.
  template <std::size_t K>
  bool listed_position(Entity e, std::size_t& position) const noexcept {
    // Field by field: in a loop over the list this is the entity just read,
    // which the compiler then sees without comparing.
    const Entity* given = given_;
    if (given == nullptr || given->index != e.index || given->generation != e.generation ||
        std::get<K>(storages_)->layout_changes() != listed_layout_[K])
      return false;
    position = static_cast<std::size_t>(given - data_);
    return true;
  }

  SharedSnapshot entities_;
  const Entity* data_ = nullptr;  // entities_'s, which never move
  std::size_t size_ = 0;
  std::tuple<StoragePtr<Ts>...> storages_{};
  std::array<std::uint64_t, kCount> listed_layout_ = make_never();
  mutable std::array<std::uint32_t, kCount> hints_{};
  mutable const Entity* given_ = nullptr;  // into the entities, or null

  static constexpr std::array<std::uint64_t, kCount> make_never() {
    std::array<std::uint64_t, kCount> a{};
    a.fill(kNever);
    return a;
  }
};

}  // namespace zem_ecs
