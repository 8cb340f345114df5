// The packed arrays of a sparse set (entities, values) and of the entity
// table: a growable array that doubles its capacity when full. Values that
// may be copied as bytes grow through realloc, so a large array grows where
// it lies (the system moves its pages instead of copying them) and the pages
// already written are not touched again; a plain vector copies into a new
// block at every growth and writes the old values a second time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace zem_ecs {

template <typename T>
class DenseArray {
  // Byte copies through realloc: what malloc aligns and what may be moved
  // as bytes.
  static constexpr bool kBytes = std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t);

public:
  using value_type = T;

  DenseArray() noexcept = default;
  DenseArray(DenseArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  DenseArray& operator=(DenseArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  DenseArray(const DenseArray&) = delete;
  DenseArray& operator=(const DenseArray&) = delete;
  ~DenseArray() { release(); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  operator std::span<T>() noexcept { return {data_, size_}; }
  operator std::span<const T>() const noexcept { return {data_, size_}; }

  // Appends; on failure (no memory, or T's constructor throws) the array is
  // as it was.
  void push_back(T value) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    std::construct_at(data_ + size_, std::move(value));
    ++size_;
  }
  void pop_back() noexcept {
    --size_;
    std::destroy_at(data_ + size_);
  }

  // Room for at least `capacity` values without growing again.
  void reserve(std::size_t capacity)
    requires kBytes
  {
    if (capacity > capacity_) resize_block(capacity);
  }
  // Appends n values copied as bytes; on failure the array is as it was.
  void append(const T* values, std::size_t n)
    requires kBytes
  {
    if (n == 0) return;
    if (n > capacity_ - size_) resize_block(std::max(size_ + n, 2 * capacity_));
    std::memcpy(static_cast<void*>(data_ + size_), values, n * sizeof(T));
    size_ += n;
  }
  // A copy holding the same values, with the same room to grow.
  DenseArray copy() const
    requires kBytes
  {
    DenseArray out;
    out.reserve(capacity_);
    out.append(data_, size_);
    return out;
  }

private:
  // About 256 bytes at first, and never fewer than 4 values: small arrays
  // skip the first few doublings without holding much unused room for a
  // large type.
  static constexpr std::size_t kFirstCapacity = std::max<std::size_t>(4, 256 / sizeof(T));

  [[gnu::noinline]] void grow() {
    const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : 2 * capacity_;
    if constexpr (kBytes) {
      resize_block(capacity);
      return;
    } else {
      if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
      T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T), std::align_val_t{alignof(T)}));
      std::size_t made = 0;
      try {
        for (; made < size_; ++made) std::construct_at(fresh + made, std::move_if_noexcept(data_[made]));
      } catch (...) {
        std::destroy_n(fresh, made);
        ::operator delete(fresh, std::align_val_t{alignof(T)});
        throw;
      }
      release();
      data_ = fresh;
      size_ = made;
      capacity_ = capacity;
    }
  }

  void resize_block(std::size_t capacity)
    requires kBytes
  {
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* moved = std::realloc(data_, capacity * sizeof(T));
    if (!moved) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = capacity;
  }

  void release() noexcept {
    std::destroy_n(data_, size_);
    if constexpr (kBytes) {
      std::free(data_);
    } else {
      ::operator delete(data_, std::align_val_t{alignof(T)});
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zem_ecs
