/*
 * Produces JSON as text or as a tree of values. TextWriter first puts down whatever must stand
 * before a value, then the value; its stack of open containers decides on commas and indentation.
 * ValueBuilder keeps unfinished containers on its own stack and hands a finished one to the
 * container around it, or makes it the result. Both replace non-finite floats with finite ones and
 * count them.
 */
#include "zem_json/writer.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zem_json/text.hpp"

namespace zem_json {

float finite_f32(float v) {
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  return v;
}

double finite_f64(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  return v;
}

void TextWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// A value right after its key stays on the key's line, so the flag is used up and nothing is
// written. Otherwise the enclosing frame adds a comma, except before its first entry.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (pretty_) newline_indent();
}

void TextWriter::open(char bracket, bool object) {
  before_value();
  out_.push_back(bracket);
  stack_.push_back({object, true});
}

// Needs an open container. The frame is popped before the line break so that the bracket is
// indented like its parent's entries; an empty container stays closed up as [] or {}.
void TextWriter::close(char bracket) {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && pretty_) newline_indent();
  out_.push_back(bracket);
}

void TextWriter::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void TextWriter::f32(float v) {
  before_value();
  if (!std::isfinite(v)) ++nonfinite_;
  append_f32(out_, finite_f32(v));
}

void TextWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) ++nonfinite_;
  append_f64(out_, finite_f64(v), floats_);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void TextWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      null();
      return;
    case Value::Type::Bool:
      boolean(v.as_bool());
      return;
    case Value::Type::U64:
      u64(v.as_u64());
      return;
    case Value::Type::I64:
      i64(v.as_i64());
      return;
    case Value::Type::F64:
      f64(v.as_f64());
      return;
    case Value::Type::String:
      string(v.as_string());
      return;
    case Value::Type::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      return;
    case Value::Type::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

void ValueBuilder::f32(float v) {
  if (!std::isfinite(v)) ++nonfinite_;
  attach(Value(static_cast<double>(finite_f32(v))));
}

void ValueBuilder::f64(double v) {
  if (!std::isfinite(v)) ++nonfinite_;
  attach(Value(finite_f64(v)));
}

// The value is moved out before the pop destroys its frame, and the pop comes before attach so
// that attach sees the parent.
void ValueBuilder::close() {
  Value v = std::move(stack_.back().value);
  stack_.pop_back();
  attach(std::move(v));
}

// A repeated key overwrites the earlier member. The key is moved out of the frame, so the next
// member needs its own.
void ValueBuilder::attach(Value v) {
  if (stack_.empty()) {
    result_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (top.value.is_array())
    top.value.as_array().push_back(std::move(v));
  else
    top.value.as_object().insert_or_assign(std::move(top.key), std::move(v));
}

}  // namespace zem_json
