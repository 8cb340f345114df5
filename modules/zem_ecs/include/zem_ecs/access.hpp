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

  void acquire_shared() {
    // One unsigned comparison refuses both a writer (-1) and a full count.
    if (static_cast<std::uint64_t>(count_) >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        [[unlikely]]
      fail_shared();
    ++count_;
  }
  void release_shared() noexcept { --count_; }
  void acquire_exclusive() {
    if (count_ != 0) [[unlikely]]
      fail_exclusive();
    count_ = -1;
    written_ = true;
  }
  void release_exclusive() noexcept { count_ = 0; }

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

private:
  std::int64_t count_ = 0;
  mutable bool written_ = false;  // a grant or structural change not yet counted
  mutable std::uint64_t changes_ = 0;
  std::string_view name_;
};

[[noreturn]] void panic_empty_handle();

// A handle: access to one value plus one access to its cell, shared (Ref:
// read only) or exclusive (Mut: read and write). Empty when the value was
// absent. Move-only; ends its access exactly once, when it ends or resets.
template <typename T, bool Exclusive>
class Handle {
public:
  using Pointer = std::conditional_t<Exclusive, T*, const T*>;
  using Reference = std::conditional_t<Exclusive, T&, const T&>;

  Handle() noexcept = default;
  // Takes over an access already acquired on `cell`.
  Handle(Pointer value, AccessCell* cell) noexcept : value_(value), cell_(cell) {}
  Handle(Handle&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), cell_(std::exchange(other.cell_, nullptr)) {}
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

private:
  Pointer value_ = nullptr;
  AccessCell* cell_ = nullptr;
};

template <typename T>
using Ref = Handle<T, false>;
template <typename T>
using Mut = Handle<T, true>;

// What every storage and resource slot shares: the key of its concrete type
// and the access cell around its value.
class CellOwner {
public:
  CellOwner(const CellOwner&) = delete;
  CellOwner& operator=(const CellOwner&) = delete;

  // Run-time name of the type it holds.
  std::string_view type_name() const noexcept { return cell_.name(); }
  AccessCell& access() const noexcept { return cell_; }

  // Whether it holds values of T: the same name (compared by address first,
  // which settles every lookup within one program image).
  template <zem::NamedType T>
  bool holds() const noexcept {
    const std::string_view name = zem::type_name<T>();
    const std::string_view own = cell_.name();
    return name.data() == own.data() ? name.size() == own.size() : name == own;
  }

protected:
  explicit CellOwner(std::string_view name) : cell_(name) {}
  ~CellOwner() = default;

private:
  mutable AccessCell cell_;
};

}  // namespace zem_ecs
