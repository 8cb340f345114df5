// The streaming JSON reader every document is read through: a tokenizer with
// one byte of look-ahead, an explicit nesting budget and exact messages with
// line and column. Typed records (codec.hpp) drive it value by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_json/value.hpp"

namespace zem_json {

// One reading error: a message and the place where reading stopped (line 0
// when the error did not come from the JSON text itself).
struct ReadError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // "{message} at line {line} column {column}", or the bare message.
  std::string to_string() const;
  zem::Error to_error() const { return zem::Error(to_string()); }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using ReadResult = zem::Expected<T, ReadError>;

// A byte source read piece by piece (a reply body arriving, a file).
class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; 0 means the end. A failure is its message.
  virtual zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) = 0;
};

// A ByteSource over a std::istream.
class IstreamSource final : public ByteSource {
public:
  explicit IstreamSource(std::istream& in) : in_(in) {}
  zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;

private:
  std::istream& in_;
};

// A JSON number as the text wrote it: a non-negative integer that fits 64
// bits, a negative one that fits, or anything else as a 64-bit float.
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  double as_f64() const;
  // "integer `5`" or "floating point `5.0`": how error messages name it.
  std::string describe() const;
};

class Reader {
public:
  // How the place of an error is counted: a stream counts while it reads
  // (the look-ahead byte counts as read); bytes and text count afterwards.
  enum class Kind : std::uint8_t { Stream, Bytes, Text };
  static constexpr int kEof = -1;
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view input, Kind kind = Kind::Bytes);
  explicit Reader(ByteSource& source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // --- state ---
  bool failed() const { return error_.has_value(); }
  const ReadError& error() const { return *error_; }
  ReadError take_error() { return std::move(*error_); }

  // --- bytes ---
  // The next byte without taking it, or kEof.
  int peek() {
    if (p_ < end_) {
      held_ = true;
      return static_cast<unsigned char>(*p_);
    }
    return peek_slow();
  }
  void eat() {
    ++p_;
    held_ = false;
  }
  // Skips blanks; the next byte (not taken) or kEof.
  int peek_blank() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') {
      held_ = true;
      return static_cast<unsigned char>(*p_);
    }
    return peek_blank_slow();
  }
  // Skips blanks and fails with "EOF while parsing a value" at the end.
  // Returns the first byte of the value, or kEof after failing.
  int peek_value() {
    int c = peek_blank();
    if (c == kEof) fail_value_eof();
    return c;
  }

  // --- errors; each returns false so callers can `return r.fail_...` ---
  // Placed at the last byte taken.
  bool fail_here(std::string message);
  // Placed at the byte not yet taken (the look-ahead).
  bool fail_peek(std::string message);
  // Reads the value at hand as far as needed to name it and fails with
  // "invalid type: {found}, expected {expected}".
  bool invalid_type(std::string_view expected);
  // The same for a value already read and described ("integer `5`").
  bool invalid_type_found(std::string_view found, std::string_view expected);
  bool invalid_value(std::string_view found, std::string_view expected);
  // Adopts the message of an error found elsewhere (a buffered value),
  // placed at the last byte taken.
  bool fail_from(const ReadError& inner) { return fail_here(inner.message); }

  // --- structure; the byte at hand must already be the bracket ---
  bool begin_object();
  bool begin_array();
  // Before each entry: 1 when a key follows, 0 at "}" (not taken), -1 on error.
  int next_key(bool& first);
  // The key string; the view lives until the next read.
  bool read_key(std::string_view& key);
  // Takes the key string at hand when its bytes are exactly `key` (text
  // that needs no escape) and its closing quote follows, all in the window;
  // else takes nothing.
  bool take_plain_key(std::string_view key) {
    const std::size_t n = key.size();
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || std::memcmp(p_ + 1, key.data(), n) != 0 || p_[n + 1] != '"')
      return false;
    p_ += n + 2;
    held_ = false;
    return true;
  }
  bool colon() {
    // Most keys are followed by their colon at once, and the colon by one
    // space, which is passed here as the value's look-ahead would pass it.
    if (end_ - p_ >= 2 && *p_ == ':') {
      p_ += p_[1] == ' ' ? 2 : 1;
      held_ = false;
      return true;
    }
    return colon_slow();
  }
  // Before each element: 1 when one follows, 0 at "]" (not taken), -1 on error.
  int next_element(bool& first);
  // Take the closing bracket; a comma or anything else there fails.
  bool end_object();
  bool end_array();
  // After the top-level value only blanks may follow.
  bool finish();

  // --- scalars; each checks the kind and fails naming `expected` ---
  bool read_string(std::string& out, std::string_view expected = "a string");
  // A string view valid until the next read.
  bool read_str(std::string_view& out, std::string_view expected = "a string");
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  bool read_number(Number& out, std::string_view expected);
  // The text of the number read last, as written; the view lives until the
  // next read.
  std::string_view number_text() const { return number_view_; }
  // The number `n` read last rounded once to a 32-bit float, as its text
  // would round.
  float number_f32(const Number& n) const;
  // A number rounded once to the nearest 32-bit float, as number_f32 rounds
  // it; anything else fails as read_number(n, "f32") would.
  bool read_f32(float& out);
  // True in `is_null` when the value is null (taken); else nothing is taken.
  bool read_null(bool& is_null);

  // --- whole values ---
  // Reads any value into `out`, counting its nesting against the budget.
  bool read_any(Value& out);
  // Skips one well-formed value of any depth (not counted against the
  // budget). With `capture`, appends the value's exact text to it and counts
  // the nesting.
  bool skip_value(std::string* capture = nullptr);

  // --- going back; only where the whole input is at hand (not a stream) ---
  struct Mark {
    const char* p;
    bool held;
    int depth;
  };
  bool can_rewind() const { return kind_ != Kind::Stream; }
  Mark mark() const { return {p_, held_, depth_}; }
  // Back to `m`, forgetting any error since.
  void rewind(const Mark& m) {
    p_ = m.p;
    held_ = m.held;
    depth_ = m.depth;
    error_.reset();
  }
  // While one lives, the reader gives what reading a buffered copy of the
  // value (skip_value's capture) would: skipped values count their nesting,
  // and a 32-bit float rounded from text uses the number's text as the copy
  // writes it.
  class AsBuffered {
  public:
    explicit AsBuffered(Reader& r) : r_(r) { ++r_.as_buffered_; }
    ~AsBuffered() { --r_.as_buffered_; }
    AsBuffered(const AsBuffered&) = delete;
    AsBuffered& operator=(const AsBuffered&) = delete;

  private:
    Reader& r_;
  };

  // Bytes taken so far from the start of the input, and the bytes not yet
  // taken (0 when reading a stream, whose end is not known).
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t bytes_left() const { return kind_ == Kind::Stream ? 0 : static_cast<std::size_t>(end_ - p_); }

  // Line and column of the current place, as the errors count them.
  std::pair<std::uint64_t, std::uint64_t> position(bool at_peek) const;

private:
  int peek_slow();
  int peek_blank_slow();
  int skip_blanks();
  template <bool kObject>
  int next_in(bool& first);
  bool colon_slow();
  void fail_value_eof();
  bool refill();
  bool fail_at(std::string message, bool at_peek);
  bool parse_string(std::string_view& out);
  [[gnu::noinline]] bool parse_string_rest(const char* run, std::string_view& out);
  bool parse_escape(std::string& out);
  bool parse_utf8(unsigned char lead);
  bool parse_number(Number& out);
  bool parse_number_fast(Number& out);
  bool parse_number_slow(Number& out);
  bool parse_f32_fast(float& out);
  bool to_f64(double& out);
  // The float nearest the text of the number read last (`d` as a double);
  // `rounded` where the text gives none.
  float f32_from_text(double d, float rounded) const;
  bool parse_ident(std::string_view rest);
  bool enter(int& depth_taken);

  Kind kind_;
  const char* begin_ = nullptr;  // start of the window (the whole input for bytes)
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool held_ = false;
  int depth_ = kMaxDepth;
  int as_buffered_ = 0;
  ByteSource* source_ = nullptr;
  bool source_done_ = false;
  std::string window_;
  std::uint64_t base_line_ = 1;  // place at begin_ (stream kind)
  std::uint64_t base_column_ = 0;
  std::string scratch_;
  std::string number_text_;
  std::string_view number_view_;
  std::optional<ReadError> error_;
  // The spaces that indented the last line read at each nesting level.
  std::uint8_t indent_[kMaxDepth] = {};
};

}  // namespace zem_json
