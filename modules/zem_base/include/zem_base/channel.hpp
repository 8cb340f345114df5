// A channel between threads: any number of senders, one receiver;
// unbounded, or bounded so that a send waits while it is full. It closes for the receiver when the last sender is gone
// (after what was sent has been received), and a send fails once the receiver is gone, so neither end ever waits for
// the other to notice. Background work reports to the main thread through one of these, polled once per frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zem {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;  // a bounded channel's senders wait on it
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender was reset). On a full
  // bounded channel it waits for room or for the receiver to go.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      if (state_->capacity > 0)
        state_->room.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Drops this end; the channel closes when no sender is left.
  void reset() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvStatus { Item, Empty, Closed };

template <typename T>
class Receiver {
public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next item; none once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout`; Empty when nothing came in time.
  template <typename Rep, typename Period>
  RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    return status(lock, out);
  }

  // Never waits.
  RecvStatus try_recv(std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    return status(lock, out);
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    state_->room.notify_one();
    return value;
  }
  RecvStatus status(std::unique_lock<std::mutex>& lock, std::optional<T>& out) {
    out = take(lock);
    if (out) return RecvStatus::Item;
    return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_->room.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// `capacity` 0 makes an unbounded channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zem
