// What World::query gives: the entities holding every requested type, in
// ascending order, together with the storages the query found. It reads like
// a const std::vector<Entity> and converts to one; its entities never change
// (they are shared with its copies, see EntitySnapshot). Reading the
// requested types through the list (get, get_mut) is checked exactly like
// World::get and World::get_mut but skips finding the storage by type for
// every entity. The list holds no access and its reads stay valid while its
// World lives (storages are never dropped before the World): the World may
// change in any way between two reads. A walk that reads many entities takes
// a run of the list instead (run<T, const U>()): it checks its types' access
// once, holds it until it ends, and reads without taking any per entity.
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

namespace detail {
// Position of T among Ts, or sizeof...(Ts) when absent.
template <typename T, typename... Ts>
constexpr std::size_t index_in() {
  constexpr bool same[] = {std::is_same_v<T, Ts>..., false};
  std::size_t i = 0;
  while (i < sizeof...(Ts) && !same[i]) ++i;
  return i;
}
}  // namespace detail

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

  // ---- A run: the access checked once for a whole walk ----

  // Holds access to some of the list's types while it lives, taken once at
  // its start in the order named (shared for `const T`, exclusive for `T`),
  // with the messages of get and get_mut: a walk through the run takes no
  // access per entity. Like a view, it refuses conflicting access and
  // changes to its types (insert, remove, despawn) until it ends; a run
  // refused at its start holds nothing. Its get and get_mut read only the
  // types it names, get_mut only those named without const. Their handles
  // may not outlive the run and cannot be moved or copied out of it.
  template <typename... Us>
  class Run {
    static_assert(sizeof...(Us) >= 1, "a run holds at least one type");
    static_assert(((detail::index_in<std::remove_const_t<Us>, Ts...>() < kCount) && ...),
                  "a run holds only its list's types");
    static_assert(Writable || (std::is_const_v<Us> && ...), "a list of a const World runs only for reading");
    static constexpr std::size_t kHeld = sizeof...(Us);
    template <typename U>
    using HeldPtr = std::conditional_t<std::is_const_v<U>, const std::remove_const_t<U>*, std::remove_const_t<U>*>;

    // The handle of a value read through the run: the run holds its access.
    template <typename T, bool Exclusive>
    class Handle : public HandleValue<T, Exclusive> {
    public:
      using typename HandleValue<T, Exclusive>::Pointer;
      Handle(const Handle&) = delete;
      Handle& operator=(const Handle&) = delete;

    private:
      friend class Run;
      explicit Handle(Pointer value) noexcept : HandleValue<T, Exclusive>(value) {}
    };

  public:
    template <typename T>
    using Ref = Handle<T, false>;
    template <typename T>
    using Mut = Handle<T, true>;

    // Walks the list's entities; reading through it tells the run which
    // entity was given last, as the list's own iterator does.
    class iterator {
    public:
      using value_type = Entity;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      const Entity& operator*() const noexcept {
        run_->given_ = at_;
        return run_->data_[at_];
      }
      iterator& operator++() noexcept {
        ++at_;
        return *this;
      }
      iterator operator++(int) noexcept { return {at_++, run_}; }
      friend bool operator==(iterator a, iterator b) noexcept { return a.at_ == b.at_; }

    private:
      friend class Run;
      iterator(std::size_t at, const Run* run) noexcept : at_(at), run_(run) {}
      std::size_t at_ = 0;  // list position
      const Run* run_ = nullptr;
    };

    explicit Run(const QueryList& list)
        : data_(list.data_), size_(list.size_), held_{take<Us>(std::get<listed<Us>()>(list.storages_))...} {
      listed_ = size_ != 0 && [&]<std::size_t... H>(std::index_sequence<H...>) {
        return (prepare<H>(list) & ...);
      }(std::index_sequence_for<Us...>{});
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    iterator begin() const noexcept { return {0, this}; }
    iterator end() const noexcept { return {size_, this}; }

    // The entity's value, read only; empty when absent. Checks no access:
    // the run holds it.
    template <zem::NamedType T>
    Ref<T> get(Entity e) const
      requires(detail::index_in<T, std::remove_const_t<Us>...>() < kHeld)
    {
      return Ref<T>(find<held_index<T>()>(e));
    }
    // The entity's value, writable; empty when absent. Only for a type the
    // run holds without const.
    template <zem::NamedType T>
    Mut<T> get_mut(Entity e) const
      requires(detail::index_in<T, Us...>() < kHeld)
    {
      return Mut<T>(find<held_index<T>()>(e));
    }

  private:
    template <typename U>
    static constexpr std::size_t listed() {
      return detail::index_in<std::remove_const_t<U>, Ts...>();
    }
    template <typename T>
    static constexpr std::size_t held_index() {
      return detail::index_in<T, std::remove_const_t<Us>...>();
    }
    // The whole set, held as a view holds it; empty without a storage.
    template <typename U>
    static auto take(StoragePtr<std::remove_const_t<U>> storage) {
      using T = std::remove_const_t<U>;
      if constexpr (std::is_const_v<U>) {
        return storage ? storage->borrow() : zem_ecs::Ref<SparseSet<T>>();
      } else {
        return storage ? storage->borrow_mut() : zem_ecs::Mut<SparseSet<T>>();
      }
    }
    template <typename U>
    using HeldSet = decltype(take<U>(nullptr));

    // Where the H-th type's values start, and whether the list's positions
    // still name its dense positions: found once, as nothing can move them
    // while the run lives.
    template <std::size_t H>
    bool prepare(const QueryList& list) noexcept {
      constexpr std::size_t K = listed<std::tuple_element_t<H, std::tuple<Us...>>>();
      auto& set = std::get<H>(held_);
      if (!set) return false;
      if constexpr (!std::is_empty_v<std::remove_const_t<std::tuple_element_t<H, std::tuple<Us...>>>>)
        values_[H] = const_cast<void*>(static_cast<const void*>(set->dense_values().data()));
      return std::get<K>(list.storages_)->layout_changes() == list.listed_layout_[K];
    }

    template <std::size_t H>
    using Value = std::conditional_t<std::is_const_v<std::tuple_element_t<H, std::tuple<Us...>>>,
                                     const std::remove_const_t<std::tuple_element_t<H, std::tuple<Us...>>>,
                                     std::remove_const_t<std::tuple_element_t<H, std::tuple<Us...>>>>;

    // The entity the run's walk gave last needs no lookup where the list's
    // positions still hold; anything else is looked up in the set, out of
    // line (see look_up).
    template <std::size_t H>
    [[gnu::always_inline]] Value<H>* find(Entity e) const noexcept {
      const std::size_t given = given_;
      if constexpr (!std::is_empty_v<Value<H>>) {
        if (listed_ && data_[given].index == e.index && data_[given].generation == e.generation) [[likely]] {
          Value<H>* value = static_cast<Value<H>*>(values_[H]) + given;
          if (value == nullptr) __builtin_unreachable();
          return value;
        }
      }
      return look_up<Value<H>>(std::get<H>(held_).get(), e);
    }
    // The value of e in the set (none without a set), its dense position
    // guessed from the last one the set found (SparseSet::find_near). Out of
    // line and handed neither the run nor anything of it: a walk's loop with
    // no lookup inlined into it is small enough for the compiler to make a
    // copy of it for a run whose list positions hold, where no entity is
    // looked up at all, and the run's members stay in registers.
    template <typename V, typename Set>
    [[gnu::noinline]] static V* look_up(Set* set, Entity e) noexcept {
      std::uint32_t at = 0;
      if (!set || !set->find_near(e, at)) return nullptr;
      return &set->value_at(at);
    }

    const Entity* data_;
    std::size_t size_;
    std::tuple<HeldSet<Us>...> held_;
    std::array<void*, kHeld> values_{};
    // Whether list positions are the dense positions of every held type
    // (never for an empty list, so given_ names a listed entity where it is
    // read): one flag for all, so a walk reading several types tests it once
    // for each entity.
    bool listed_ = false;
    mutable std::size_t given_ = 0;  // list position given last (0 before the walk)
  };

  // A run holding the named types (`T` or `const T`, each one of the list's)
  // while it lives; see Run.
  template <typename... Us>
  Run<Us...> run() const {
    return Run<Us...>(*this);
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
