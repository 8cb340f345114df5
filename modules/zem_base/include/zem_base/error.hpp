// The error value every fallible operation returns, and the panic that
// reports a programming fault.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zem {

// A failure with the contexts it gained on the way up. Displayed outermost
// context first: "reading game.zdata: expected value at line 1 column 1".
class Error {
public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Adds an outer context ("reading {}") and returns the error for chaining.
  Error& context(std::string ctx) & {
    contexts_.push_back(std::move(ctx));
    return *this;
  }
  Error&& context(std::string ctx) && {
    contexts_.push_back(std::move(ctx));
    return std::move(*this);
  }

  // The innermost message, without contexts.
  const std::string& message() const { return message_; }
  // Contexts from innermost to outermost.
  const std::vector<std::string>& contexts() const { return contexts_; }
  // The whole chain as one line.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string message_;
  std::vector<std::string> contexts_;
};

// A value or the error that prevented it, for any error type: every
// module's result alias is this type. Never silently dropped: a call whose
// result is ignored does not compile (warnings are errors); discard one on
// purpose with `(void)` and a reason.
template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}

  // Comparisons as std::expected has them, chosen without ambiguity for
  // the derived type.
  friend bool operator==(const Expected& a, const Expected& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> && !std::is_same_v<std::remove_cvref_t<U>, Base>)
  friend bool operator==(const Expected& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

template <typename T>
using Result = Expected<T, Error>;

// Shorthand for returning a failure: `return zem::fail("bad {}", x);`
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Passes a failed result's error up, whatever value type the caller
// returns: as it is, for any error type,
//   `if (!parsed) return zem::fail(std::move(parsed));`
// or with one more context:
//   `if (!bytes) return zem::fail(std::move(bytes), "reading x");`
template <typename T, typename E>
std::unexpected<E> fail(std::expected<T, E>&& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <typename T>
std::unexpected<Error> fail(std::expected<T, Error>&& failed, std::string ctx) {
  return std::unexpected(std::move(failed.error()).context(std::move(ctx)));
}

// Adds a context to the error of a failed result, passing success through.
template <typename T>
Result<T> with_context(Result<T> r, std::string ctx) {
  if (!r) r.error().context(std::move(ctx));
  return r;
}

// A programming fault. Inside a system the application catches it, pauses
// the game and reports the message; elsewhere it ends the operation.
class Panic : public std::runtime_error {
public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

template <typename... Args>
[[noreturn]] void panic(fmt::format_string<Args...> f, Args&&... args) {
  throw Panic(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zem

template <>
struct fmt::formatter<zem::Error> : fmt::formatter<std::string> {
  auto format(const zem::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
