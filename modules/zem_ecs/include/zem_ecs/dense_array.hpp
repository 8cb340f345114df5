// The packed arrays of a sparse set (entities, values) and of the entity
// table: a growable array that doubles its capacity when full. Values that
// may be copied as bytes grow in place where they can: a small block through
// realloc, and one that appending outgrows at 128 KiB or more in a mapped
// block of its own (zem_base/mapped_blocks.hpp), which grows by moving its
// pages, so the pages already written are neither copied nor touched again,
// and whose pages serve the next arrays that grow as large once it ends.
// Through realloc alone a large block lands in the heap once the allocator
// has seen large blocks freed, and each growth then copies it into fresh
// memory. Room asked for at once (copies, lists made for one query) stays
// in the heap, which hands out the pages of the last such block again
// instead of fresh ones. A plain vector copies into a new block at every
// growth and writes the old values a second time.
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

#include "zem_base/mapped_blocks.hpp"

namespace zem_ecs {

namespace detail {
// Blocks of at least this many bytes live in mappings of their own.
inline constexpr std::size_t kMappedBytes = std::size_t{128} << 10;
}  // namespace detail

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
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  DenseArray& operator=(DenseArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, false);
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
    if (capacity > capacity_) resize_block(capacity, false);
  }
  // Appends n values copied as bytes; on failure the array is as it was.
  void append(const T* values, std::size_t n)
    requires kBytes
  {
    if (n == 0) return;
    if (n > capacity_ - size_) resize_block(std::max(size_ + n, 2 * capacity_), false);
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
      resize_block(capacity, true);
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

  // `may_map`: a block this large may move into a mapping of its own.
  void resize_block(std::size_t capacity, bool may_map)
    requires kBytes
  {
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = capacity * sizeof(T);
    void* moved = nullptr;
    const bool map = mapped_ || (may_map && bytes >= detail::kMappedBytes);
    if (mapped_) {
      moved = zem::remap_block(data_, capacity_ * sizeof(T), bytes);
    } else if (map) {
      // Out of the heap once, by copying what is used.
      std::size_t room = bytes;
      moved = zem::map_block(room, sizeof(T));
      capacity = room / sizeof(T);
      if (moved) {
        if (size_ != 0) std::memcpy(moved, static_cast<const void*>(data_), size_ * sizeof(T));
        std::free(data_);
      }
    } else {
      moved = std::realloc(data_, bytes);
    }
    if (!moved) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = capacity;
    mapped_ = map;
  }

  void release() noexcept {
    std::destroy_n(data_, size_);
    if constexpr (kBytes) {
      if (mapped_) {
        zem::unmap_block(data_, capacity_ * sizeof(T));
      } else {
        std::free(data_);
      }
    } else {
      ::operator delete(data_, std::align_val_t{alignof(T)});
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = false;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // the block is a mapping of its own, not heap memory
};

}  // namespace zem_ecs
