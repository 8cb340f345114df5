// The typed values of the game data, shared with the visual-logic diagrams
// (their literals and variable defaults): Value, its declared type
// ValueType and the transform literal TransformValue. In JSON a Value is an
// object with exactly one key, the variant name, holding the payload:
// {"Int": -3}, {"Color": [1, 0.5, 0, 1]}, {"Entity": null}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "zem_json/glm.hpp"

namespace zem_gamedata {

// The variants, in their order; ValueType shares the indices.
enum class ValueKind : std::uint8_t { Bool, Int, Float, Text, Color, Vector2, Vector3, Transform, Entity, Row };
inline constexpr std::array<std::string_view, 10> kValueKindNames = {
    "Bool", "Int", "Float", "Text", "Color", "Vector2", "Vector3", "Transform", "Entity", "Row"};

// A transform literal; rotation is angles in degrees about x, y and z (the
// orientation is Rx * Ry * Rz).
struct TransformValue {
  static constexpr std::string_view kRecordName = "TransformValue";
  glm::vec3 position{0.0f};
  glm::vec3 rotation{0.0f};
  glm::vec3 scale{1.0f};
  friend bool operator==(const TransformValue&, const TransformValue&) = default;
  static constexpr auto kFields =
      std::tuple{zem_json::field("position", &TransformValue::position, zem_json::kRequired),
                 zem_json::field("rotation", &TransformValue::rotation, zem_json::kRequired),
                 zem_json::field("scale", &TransformValue::scale, zem_json::kRequired)};
};

// One row of one dataset, by ids; no row chosen yet when `row` is empty.
struct RowRef {
  static constexpr std::string_view kRecordName = "Row";
  std::string dataset;
  std::optional<std::string> row;
  friend bool operator==(const RowRef&, const RowRef&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("dataset", &RowRef::dataset, zem_json::kRequired),
                                             zem_json::field("row", &RowRef::row)};
};

// An object handle in its 64-bit form (index low, generation high), or none.
using EntityBits = std::optional<std::uint64_t>;

// Alternatives in ValueKind order: Bool, Int, Float, Text, Color (r, g, b,
// a), Vector2, Vector3, Transform, Entity, Row.
struct Value : std::variant<bool, std::int64_t, double, std::string, glm::vec4, glm::vec2, glm::vec3, TransformValue,
                            EntityBits, RowRef> {
  using variant::variant;
  ValueKind kind() const { return static_cast<ValueKind>(index()); }
  friend bool operator==(const Value&, const Value&) = default;
};

// The declared type of a dataset field; a Row type names the dataset whose
// rows its values refer to.
struct ValueType {
  ValueKind kind = ValueKind::Bool;
  std::string dataset;  // Row only
  friend bool operator==(const ValueType&, const ValueType&) = default;
};

// The variant's name; a Value's or ValueType's JSON key.
constexpr std::string_view kind_name(ValueKind kind) { return kValueKindNames[static_cast<std::size_t>(kind)]; }

}  // namespace zem_gamedata

namespace zem_json {

template <>
struct Codec<zem_gamedata::Value> {
  static bool read(Reader& r, zem_gamedata::Value& out);
  template <typename W>
  static void write(W& w, const zem_gamedata::Value& v) {
    w.begin_object();
    w.key(zem_gamedata::kind_name(v.kind()));
    std::visit([&](const auto& payload) { Codec<std::remove_cvref_t<decltype(payload)>>::write(w, payload); },
               static_cast<const zem_gamedata::Value::variant&>(v));
    w.end_object();
  }
};

// The first nine kinds as their bare name ("Int"; {"Int": null} reads too);
// Row only as {"Row": "dataset id"}.
template <>
struct Codec<zem_gamedata::ValueType> {
  static bool read(Reader& r, zem_gamedata::ValueType& out);
  template <typename W>
  static void write(W& w, const zem_gamedata::ValueType& t) {
    if (t.kind != zem_gamedata::ValueKind::Row) {
      w.string(zem_gamedata::kind_name(t.kind));
      return;
    }
    w.begin_object();
    w.key("Row");
    w.string(t.dataset);
    w.end_object();
  }
};

}  // namespace zem_json
