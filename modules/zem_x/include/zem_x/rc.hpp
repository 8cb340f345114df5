// Single-threaded reference counting and run-time borrow flags for x values.
// Values of one interpreter never leave its thread, so counts are plain.
#pragma once

#include <cstdint>
#include <utility>

namespace zem_x::value {

// Base of every record held by Rc: carries the holder count.
class RcRecord {
public:
  RcRecord() = default;
  RcRecord(const RcRecord&) = delete;
  RcRecord& operator=(const RcRecord&) = delete;
  std::uint32_t holders() const { return holders_; }

protected:
  ~RcRecord() = default;

private:
  template <class T>
  friend class Rc;
  std::uint32_t holders_ = 0;
};

// Shared handle on a record; the record is freed with its last holder.
template <class T>
class Rc {
public:
  Rc() = default;
  explicit Rc(T* p) : p_(p) { retain(); }
  Rc(const Rc& o) : p_(o.p_) { retain(); }
  Rc(Rc&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Rc& operator=(Rc o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Rc() { release(); }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool same(const Rc& o) const { return p_ == o.p_; }

private:
  void retain() {
    if (p_) ++static_cast<RcRecord*>(p_)->holders_;
  }
  void release() {
    if (p_ && --static_cast<RcRecord*>(p_)->holders_ == 0) delete p_;
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

template <class T, class... A>
Rc<T> make_rc(A&&... args) {
  return Rc<T>(new T(std::forward<A>(args)...));
}

// Free, read by any number of readers, or written by exactly one writer.
// A conflicting borrow is a programming fault (zem::Panic).
class BorrowFlag {
public:
  bool is_free() const { return state_ == 0; }
  bool is_written() const { return state_ < 0; }
  void begin_read();
  void end_read() { --state_; }
  void begin_write();
  void end_write() { state_ = 0; }

private:
  std::int32_t state_ = 0;  // >0 readers, -1 writer
};

class ReadBorrow {
public:
  explicit ReadBorrow(BorrowFlag& f) : f_(f) { f_.begin_read(); }
  ~ReadBorrow() { f_.end_read(); }
  ReadBorrow(const ReadBorrow&) = delete;
  ReadBorrow& operator=(const ReadBorrow&) = delete;

private:
  BorrowFlag& f_;
};

class WriteBorrow {
public:
  explicit WriteBorrow(BorrowFlag& f) : f_(f) { f_.begin_write(); }
  ~WriteBorrow() { f_.end_write(); }
  WriteBorrow(const WriteBorrow&) = delete;
  WriteBorrow& operator=(const WriteBorrow&) = delete;

private:
  BorrowFlag& f_;
};

}  // namespace zem_x::value
