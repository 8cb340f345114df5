/*
 * Looks into a JSON value without failing on the wrong type, compares two values, and turns a tree
 * into text by running it through a TextWriter.
 */
#include "zem_json/value.hpp"

#include "zem_json/writer.hpp"

namespace zem_json {

// Anything that is not a number gives 0.0, and integers beyond 2^53 may be rounded.
double Value::number() const {
  switch (type()) {
    case Type::U64:
      return static_cast<double>(as_u64());
    case Type::I64:
      return static_cast<double>(as_i64());
    case Type::F64:
      return as_f64();
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  auto& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

std::string to_compact_text(const Value& v) {
  TextWriter w(false);
  w.value(v);
  return w.take();
}

std::string to_pretty_text(const Value& v) {
  TextWriter w(true);
  w.value(v);
  return w.take();
}

}  // namespace zem_json
