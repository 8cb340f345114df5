// Run-time access checks for one thread. Every component storage and every
// resource sits in an AccessCell: any number of shared holders, or one
// exclusive holder. Handles (Ref, Mut) hold that access until they end, and a
// structural change (insert, remove, replace, despawn) is refused while any
// handle is out, so a kept reference can never dangle.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace zem_ecs {

// The access state of one storage or resource: a signed counter, 0 free,
// n > 0 shared holders, -1 one exclusive holder. A plain integer: the World
// never crosses threads. The value it guards sits beside it in its owner.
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
    if (count_ < 0 || count_ == std::numeric_limits<std::int64_t>::max()) [[unlikely]] fail_shared();
    ++count_;
  }
  void release_shared() noexcept { --count_; }
  void acquire_exclusive() {
    if (count_ != 0) [[unlikely]] fail_exclusive();
    count_ = -1;
  }
  void release_exclusive() noexcept { count_ = 0; }

  // Shared access could be taken now (no writer holds the cell).
  void check_shared() const {
    if (count_ < 0) [[unlikely]] fail_shared();
  }
  // Exclusive access could be taken now (no holder at all).
  void check_exclusive() const {
    if (count_ != 0) [[unlikely]] fail_exclusive();
  }
  // Before a change that may move or destroy values (operation: "insert",
  // "remove", "insert_resource", ...): refused while any handle is out.
  void check_structural(std::string_view operation) const {
    if (count_ != 0) [[unlikely]] fail_structural(operation);
  }

  [[noreturn]] void fail_shared() const;
  [[noreturn]] void fail_exclusive() const;
  [[noreturn]] void fail_structural(std::string_view operation) const;

private:
  std::int64_t count_ = 0;
  std::string_view name_;
};

[[noreturn]] void panic_empty_handle();

// Shared handle: read access to one value plus one shared access to its cell.
// Empty when the value was absent. Move-only; ends its access exactly once.
template <typename T>
class Ref {
public:
  Ref() noexcept = default;
  // Takes over an access already acquired on `cell`.
  Ref(const T* value, AccessCell* cell) noexcept : value_(value), cell_(cell) {}
  Ref(Ref&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), cell_(std::exchange(other.cell_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  // Ends the access early.
  void reset() noexcept {
    if (cell_) cell_->release_shared();
    cell_ = nullptr;
    value_ = nullptr;
  }

  explicit operator bool() const noexcept { return value_ != nullptr; }
  const T* get() const noexcept { return value_; }
  const T& operator*() const {
    if (!value_) [[unlikely]] panic_empty_handle();
    return *value_;
  }
  const T* operator->() const {
    if (!value_) [[unlikely]] panic_empty_handle();
    return value_;
  }

private:
  const T* value_ = nullptr;
  AccessCell* cell_ = nullptr;
};

// Exclusive handle: read and write access to one value plus the exclusive
// access to its cell.
template <typename T>
class Mut {
public:
  Mut() noexcept = default;
  Mut(T* value, AccessCell* cell) noexcept : value_(value), cell_(cell) {}
  Mut(Mut&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), cell_(std::exchange(other.cell_, nullptr)) {}
  Mut& operator=(Mut&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  Mut(const Mut&) = delete;
  Mut& operator=(const Mut&) = delete;
  ~Mut() { reset(); }

  void reset() noexcept {
    if (cell_) cell_->release_exclusive();
    cell_ = nullptr;
    value_ = nullptr;
  }

  explicit operator bool() const noexcept { return value_ != nullptr; }
  T* get() const noexcept { return value_; }
  T& operator*() const {
    if (!value_) [[unlikely]] panic_empty_handle();
    return *value_;
  }
  T* operator->() const {
    if (!value_) [[unlikely]] panic_empty_handle();
    return value_;
  }

private:
  T* value_ = nullptr;
  AccessCell* cell_ = nullptr;
};

}  // namespace zem_ecs
