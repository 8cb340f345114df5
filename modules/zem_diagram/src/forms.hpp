// The JSON forms of the document's fields that differ from the plain typed
// records: the kind object, literal values, targets, scopes and fixed float
// arrays ("an array of length N").
#pragma once

#include "zem_diagram/graph.hpp"
#include "zem_json/codec.hpp"

namespace zem_diagram::forms {

using zem_json::Reader;

// A number that fits a 32-bit float; one beyond its range is refused
// rather than kept as an infinity, which no document could hold.
bool read_finite_f32(Reader& r, float& out);

// Exactly N 32-bit floats.
template <int N>
struct F32Array {
  static bool read(Reader& r, glm::vec<N, float, glm::defaultp>& out) {
    static const std::string expected = fmt::format("an array of length {}", N);
    return zem_json::read_fixed_array(r, expected, N, [&](std::size_t i) { return read_finite_f32(r, out[int(i)]); });
  }
  template <typename W>
  static void write(W& w, const glm::vec<N, float, glm::defaultp>& v) {
    w.begin_array();
    for (int i = 0; i < N; ++i) w.f32(v[i]);
    w.end_array();
  }
};

struct Vec2Form : F32Array<2> {};

struct KindForm {
  static bool read(Reader& r, NodeKind& out) { return read_node_kind(r, out); }
  template <typename W>
  static void write(W& w, const NodeKind& v) {
    write_node_kind(v, w);
  }
};

// A value object: exactly one key, the variant name, holding the payload.
struct ValueForm {
  static bool read(Reader& r, Value& out);
  template <typename W>
  static void write(W& w, const Value& v) {
    zem_json::Codec<Value>::write(w, v);
  }
};

struct TargetForm {
  static bool read(Reader& r, NodeTarget& out);
  template <typename W>
  static void write(W& w, const NodeTarget& v) {
    if (const std::string* path = v.picked_path()) {
      w.begin_object();
      w.key("Picked");
      w.string(*path);
      w.end_object();
    } else {
      w.string("SelfObject");
    }
  }
};

struct ScopeForm {
  static bool read(Reader& r, VariableScope& out);
  template <typename W>
  static void write(W& w, VariableScope v) {
    w.string(v == VariableScope::Object ? "Object" : "Scene");
  }
};

}  // namespace zem_diagram::forms
