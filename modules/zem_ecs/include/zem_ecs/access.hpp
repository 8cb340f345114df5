// Run-time access checks for one thread. Every component storage and every
// resource sits in an AccessCell: any number of shared holders, or one
// exclusive holder. Handles (Ref, Mut) hold that access until they end, and a
// structural change (insert, remove, replace, despawn) is refused while any
// handle is out, so a kept reference can never dangle.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zem_ecs/type_key.hpp"

namespace zem_ecs {

// The access state of one storage or resource: a signed counter, 0 free,
// n > 0 shared holders, -1 one exclusive holder. A plain integer: the World
// never crosses threads. The value it guards sits beside it in its owner.
//
// A grant of exclusive access is marked rather than counted at once (see
// changes()), so taking and giving back exclusive access only stores: a loop
// taking one handle per entity carries no read-modify-write of the change
// count from one entity to the next.
class AccessCell {
public:
  explicit AccessCell(std::string_view name) noexcept : name_(name) {}
  AccessCell(const AccessCell&) = delete;
  AccessCell& operator=(const AccessCell&) = delete;

  std::int64_t count() const noexcept { return count_; }
  bool is_free() const noexcept { return count_ == 0; }
  // Run-time name of what the cell holds ("zem_scene::Transform").
  std::string_view name() const noexcept { return name_; }

  void acquire_shared() { acquire_shared_in(*this); }
  void release_shared() noexcept { release_shared_in(*this); }
  void acquire_exclusive() { acquire_exclusive_in(*this); }
  void release_exclusive() noexcept { release_exclusive_in(*this); }

  // Shared access could be taken now (no writer holds the cell).
  void check_shared() const {
    if (count_ < 0) [[unlikely]]
      fail_shared();
  }
  // Exclusive access could be taken now (no holder at all).
  void check_exclusive() const {
    if (count_ != 0) [[unlikely]]
      fail_exclusive();
  }
  // Before a change that may move or destroy values (operation: "insert",
  // "remove", "insert_resource", ...): refused while any handle is out.
  void check_structural(std::string_view operation) const {
    if (count_ != 0) [[unlikely]]
      fail_structural(operation);
  }
  // check_structural for a change that follows at once, which is counted.
  void begin_structural(std::string_view operation) {
    check_structural(operation);
    written_ = true;
  }

  // Grows between two readings whenever exclusive access was granted or a
  // structural change made in between: two equal readings mean the value
  // was neither written nor moved (shared access cannot write). Any number
  // of grants between two readings counts once.
  std::uint64_t changes() const noexcept {
    if (written_) {
      ++changes_;
      written_ = false;
    }
    return changes_;
  }

  [[noreturn]] void fail_shared() const;
  [[noreturn]] void fail_exclusive() const;
  [[noreturn]] void fail_structural(std::string_view operation) const;

protected:
  // Taking and giving back access, written once for this class and for
  // TypedAccessCell. Reached through the derived type, the compiler sees
  // that cells of different value types are different objects: in a loop
  // holding a shared handle of one type and an exclusive one of another,
  // the exclusive cell's stores do not make it read the shared count back
  // from memory between its increment and its decrement.
  template <typename Cell>
  static void acquire_shared_in(Cell& cell) {
    // One unsigned comparison refuses both a writer (-1) and a full count.
    if (static_cast<std::uint64_t>(cell.count_) >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        [[unlikely]]
      cell.fail_shared();
    ++cell.count_;
  }
  template <typename Cell>
  static void release_shared_in(Cell& cell) noexcept {
    --cell.count_;
  }
  template <typename Cell>
  static void acquire_exclusive_in(Cell& cell) {
    if (cell.count_ != 0) [[unlikely]]
      cell.fail_exclusive();
    cell.count_ = -1;
    cell.written_ = true;
  }
  template <typename Cell>
  static void release_exclusive_in(Cell& cell) noexcept {
    cell.count_ = 0;
  }

private:
  std::int64_t count_ = 0;
  mutable bool written_ = false;  // a grant or structural change not yet counted
  mutable std::uint64_t changes_ = 0;
  std::string_view name_;
};

// The cell of one value type: the same cell, told apart by type (see
// AccessCell::acquire_shared_in). Every storage and resource slot holds the
// one of its value type, and a handle reaches it through that type.
template <typename Tag>
class TypedAccessCell final : public AccessCell {
public:
  using AccessCell::AccessCell;

  void acquire_shared() { acquire_shared_in(*this); }
  void release_shared() noexcept { release_shared_in(*this); }
  void acquire_exclusive() { acquire_exclusive_in(*this); }
  void release_exclusive() noexcept { release_exclusive_in(*this); }
};

template <typename T>
class SparseSet;

// Which cell guards a handle's value: the value's own, except for a whole
// set, which its storage's cell guards.
template <typename T>
struct CellTag {
  using type = T;
};
template <typename T>
struct CellTag<SparseSet<T>> {
  using type = T;
};
template <typename T>
using CellFor = TypedAccessCell<typename CellTag<T>::type>;

[[noreturn]] void panic_empty_handle();

// What a handle reads through: the value, or none when it was absent.
// Reading an empty handle's value is a panic.
template <typename T, bool Exclusive>
class HandleValue {
public:
  using Pointer = std::conditional_t<Exclusive, T*, const T*>;
  using Reference = std::conditional_t<Exclusive, T&, const T&>;

  explicit operator bool() const noexcept { return value_ != nullptr; }
  Pointer get() const noexcept { return value_; }
  Reference operator*() const {
    if (!value_) [[unlikely]]
      panic_empty_handle();
    return *value_;
  }
  Pointer operator->() const {
    if (!value_) [[unlikely]]
      panic_empty_handle();
    return value_;
  }

protected:
  HandleValue() noexcept = default;
  explicit HandleValue(Pointer value) noexcept : value_(value) {}
  // Only a handle itself decides whether it may be copied or moved.
  HandleValue(const HandleValue&) noexcept = default;
  HandleValue& operator=(const HandleValue&) noexcept = default;
  ~HandleValue() = default;
  Pointer value_ = nullptr;
};

// A handle: access to one value plus one access to its cell, shared (Ref:
// read only) or exclusive (Mut: read and write). Empty when the value was
// absent. Move-only; ends its access exactly once, when it ends or resets.
template <typename T, bool Exclusive>
class Handle : public HandleValue<T, Exclusive> {
  using Base = HandleValue<T, Exclusive>;
  using Base::value_;

public:
  using typename Base::Pointer;
  using typename Base::Reference;
  using Cell = CellFor<T>;

  Handle() noexcept = default;
  // Takes over an access already acquired on `cell`.
  Handle(Pointer value, Cell* cell) noexcept : Base(value), cell_(cell) {}
  Handle(Handle&& other) noexcept
      : Base(std::exchange(other.value_, nullptr)), cell_(std::exchange(other.cell_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  // Ends the access early.
  void reset() noexcept {
    if (cell_) {
      if constexpr (Exclusive) {
        cell_->release_exclusive();
      } else {
        cell_->release_shared();
      }
    }
    cell_ = nullptr;
    value_ = nullptr;
  }

private:
  Cell* cell_ = nullptr;
};

template <typename T>
using Ref = Handle<T, false>;
template <typename T>
using Mut = Handle<T, true>;

// What every storage and resource slot shares: the key of its concrete type
// and the access cell around its value (the derived slot's typed cell).
class CellOwner {
public:
  CellOwner(const CellOwner&) = delete;
  CellOwner& operator=(const CellOwner&) = delete;

  // Run-time name of the type it holds.
  std::string_view type_name() const noexcept { return cell_->name(); }
  AccessCell& access() const noexcept { return *cell_; }

  // Whether it holds values of T: the same name (compared by address first,
  // which settles every lookup within one program image).
  template <zem::NamedType T>
  bool holds() const noexcept {
    const std::string_view name = zem::type_name<T>();
    const std::string_view own = cell_->name();
    return name.data() == own.data() ? name.size() == own.size() : name == own;
  }

protected:
  CellOwner() = default;
  ~CellOwner() = default;
  // Called by the derived slot's constructor body with its own cell, once
  // that cell is constructed.
  void own_cell(AccessCell& cell) noexcept { cell_ = &cell; }

private:
  AccessCell* cell_ = nullptr;
};

}  // namespace zem_ecs
