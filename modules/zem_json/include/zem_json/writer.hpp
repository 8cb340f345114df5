// The two sinks a typed record writes into: indented (or compact) text, and
// a Value tree. Both take the same calls, so one declaration drives both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zem_json/text.hpp"
#include "zem_json/value.hpp"

namespace zem_json {

// Floats without a number form are written as numbers that read back:
// NaN as 0, infinities as the largest finite value of their sign. The sinks
// count each replacement so the caller can warn.
float finite_f32(float v);
double finite_f64(double v);

class TextWriter {
public:
  // Pretty: two-space indentation, one member per line, "key": value.
  explicit TextWriter(bool pretty = true, FloatForm floats = FloatForm::Shortest) : pretty_(pretty), floats_(floats) {}

  void begin_object() { open('{', true); }
  void end_object() { close('}'); }
  void begin_array() { open('[', false); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  void value(const Value& v);

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }
  int nonfinite() const { return nonfinite_; }

private:
  void open(char bracket, bool object);
  void close(char bracket);
  void before_value();
  void newline_indent();

  struct Frame {
    bool object;
    bool empty;
  };
  bool pretty_;
  FloatForm floats_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
  int nonfinite_ = 0;
};

class ValueBuilder {
public:
  void begin_object() { open(Value(Object{})); }
  void end_object() { close(); }
  void begin_array() { open(Value(Array{})); }
  void end_array() { close(); }
  // Closes whichever is open.
  void end() { close(); }
  void key(std::string_view k) { stack_.back().key.assign(k); }
  void null() { attach(Value()); }
  void boolean(bool b) { attach(Value(b)); }
  void u64(std::uint64_t v) { attach(Value(v)); }
  void i64(std::int64_t v) { attach(Value(v)); }
  // A 32-bit float is widened exactly.
  void f32(float v);
  void f64(double v);
  void string(std::string_view s) { attach(Value(std::string(s))); }
  void value(const Value& v) { attach(v); }

  Value take() { return std::move(result_); }
  int nonfinite() const { return nonfinite_; }

private:
  struct Frame {
    Value value;
    std::string key;
  };
  void open(Value v) {
    stack_.emplace_back();
    stack_.back().value = std::move(v);
  }
  void close();
  void attach(Value v);

  std::vector<Frame> stack_;
  Value result_;
  int nonfinite_ = 0;
};

}  // namespace zem_json
