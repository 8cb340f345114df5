// What a diagram node does: NodeKind, a closed set of 39 kinds, most without
// settings, and the six small operator enumerations their settings use. In a
// document a kind is one object whose "type" names it, its settings beside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_gamedata/value.hpp"

namespace zem_json {
class Reader;
class TextWriter;
class ValueBuilder;
}  // namespace zem_json

namespace zem_diagram {

using zem_gamedata::ValueKind;
using zem_gamedata::ValueType;

// Coordinate space of position, rotation and transform nodes.
enum class Space : std::uint8_t { World, Local };
enum class CompareOp : std::uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
enum class MathOp : std::uint8_t { Add, Subtract, Multiply, Divide };
// Operand type of Compare and Math: the value types Int, Float, Vector3.
enum class NumberKind : std::uint8_t { Int, Float, Vector3 };
enum class LogicOp : std::uint8_t { And, Or, Not };
enum class Conversion : std::uint8_t { IntToFloat, FloatToInt, FloatToText, IntToText };

// Stored names (the variant names, as documents hold them).
std::string_view stored_name(Space v);
std::string_view stored_name(CompareOp v);
std::string_view stored_name(MathOp v);
std::string_view stored_name(NumberKind v);
std::string_view stored_name(LogicOp v);
std::string_view stored_name(Conversion v);

// Labels shown in titles: "=", "≠", "<", "≤", ">", "≥"; "+", "−", "×", "÷";
// "Int → Float", "Float → Int", "Float → Text", "Int → Text".
std::string_view label(CompareOp v);
std::string_view label(MathOp v);
std::string_view label(Conversion v);

// The value type a NumberKind works on.
ValueType number_type(NumberKind v);

// One struct per kind, in kind order; the fields are the kind's settings in
// their declared (stored) order.
namespace kinds {
struct OnStart {
  friend bool operator==(const OnStart&, const OnStart&) = default;
};
struct OnInteract {
  friend bool operator==(const OnInteract&, const OnInteract&) = default;
};
struct OnTriggerEnter {
  friend bool operator==(const OnTriggerEnter&, const OnTriggerEnter&) = default;
};
struct OnTriggerExit {
  friend bool operator==(const OnTriggerExit&, const OnTriggerExit&) = default;
};
struct OnTimer {
  friend bool operator==(const OnTimer&, const OnTimer&) = default;
};
struct OnCustomEvent {
  std::string event;
  std::optional<ValueType> payload;
  friend bool operator==(const OnCustomEvent&, const OnCustomEvent&) = default;
};
struct GetSelf {
  friend bool operator==(const GetSelf&, const GetSelf&) = default;
};
struct GetPosition {
  Space space = Space::World;
  friend bool operator==(const GetPosition&, const GetPosition&) = default;
};
struct SetPosition {
  Space space = Space::World;
  friend bool operator==(const SetPosition&, const SetPosition&) = default;
};
struct MoveOverTime {
  friend bool operator==(const MoveOverTime&, const MoveOverTime&) = default;
};
struct SetRotation {
  Space space = Space::World;
  friend bool operator==(const SetRotation&, const SetRotation&) = default;
};
struct SetScale {
  friend bool operator==(const SetScale&, const SetScale&) = default;
};
struct SetTransform {
  Space space = Space::World;
  friend bool operator==(const SetTransform&, const SetTransform&) = default;
};
struct SetVisible {
  friend bool operator==(const SetVisible&, const SetVisible&) = default;
};
struct SetTint {
  friend bool operator==(const SetTint&, const SetTint&) = default;
};
struct SetGravityScale {
  friend bool operator==(const SetGravityScale&, const SetGravityScale&) = default;
};
struct SetSceneGravity {
  friend bool operator==(const SetSceneGravity&, const SetSceneGravity&) = default;
};
struct ApplyImpulse {
  friend bool operator==(const ApplyImpulse&, const ApplyImpulse&) = default;
};
struct SetVelocity {
  friend bool operator==(const SetVelocity&, const SetVelocity&) = default;
};
struct GetVelocity {
  friend bool operator==(const GetVelocity&, const GetVelocity&) = default;
};
struct DatasetRow {
  std::string dataset;             // dataset id in the game data
  std::optional<std::string> row;  // row id; none reads the "row" input
  friend bool operator==(const DatasetRow&, const DatasetRow&) = default;
};
struct Constant {
  std::string constant;  // constant id in the game data
  friend bool operator==(const Constant&, const Constant&) = default;
};
struct GetVariable {
  std::string name;
  friend bool operator==(const GetVariable&, const GetVariable&) = default;
};
struct SetVariable {
  std::string name;
  friend bool operator==(const SetVariable&, const SetVariable&) = default;
};
struct Compare {
  CompareOp op = CompareOp::Equal;
  NumberKind number = NumberKind::Float;
  friend bool operator==(const Compare&, const Compare&) = default;
};
struct Branch {
  friend bool operator==(const Branch&, const Branch&) = default;
};
struct Sequence {
  std::uint8_t outputs = 2;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
struct Delay {
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct Math {
  MathOp op = MathOp::Add;
  NumberKind number = NumberKind::Float;
  friend bool operator==(const Math&, const Math&) = default;
};
struct Logic {
  LogicOp op = LogicOp::And;
  friend bool operator==(const Logic&, const Logic&) = default;
};
struct Convert {
  Conversion conversion = Conversion::IntToFloat;
  friend bool operator==(const Convert&, const Convert&) = default;
};
struct MakeVector3 {
  friend bool operator==(const MakeVector3&, const MakeVector3&) = default;
};
struct BreakVector3 {
  friend bool operator==(const BreakVector3&, const BreakVector3&) = default;
};
struct GetScriptField {
  std::string field;
  ValueType value_type;
  friend bool operator==(const GetScriptField&, const GetScriptField&) = default;
};
struct SetScriptField {
  std::string field;
  ValueType value_type;
  friend bool operator==(const SetScriptField&, const SetScriptField&) = default;
};
struct PlaySound {
  friend bool operator==(const PlaySound&, const PlaySound&) = default;
};
struct StopSound {
  friend bool operator==(const StopSound&, const StopSound&) = default;
};
struct EmitEvent {
  std::string event;
  std::optional<ValueType> payload;
  friend bool operator==(const EmitEvent&, const EmitEvent&) = default;
};
struct RunScript {
  std::string function;
  std::vector<ValueType> args;
  friend bool operator==(const RunScript&, const RunScript&) = default;
};
}  // namespace kinds

// The kinds by position (0 to 38), for switching on a kind.
enum class NodeKindId : std::uint8_t {
  OnStart,
  OnInteract,
  OnTriggerEnter,
  OnTriggerExit,
  OnTimer,
  OnCustomEvent,
  GetSelf,
  GetPosition,
  SetPosition,
  MoveOverTime,
  SetRotation,
  SetScale,
  SetTransform,
  SetVisible,
  SetTint,
  SetGravityScale,
  SetSceneGravity,
  ApplyImpulse,
  SetVelocity,
  GetVelocity,
  DatasetRow,
  Constant,
  GetVariable,
  SetVariable,
  Compare,
  Branch,
  Sequence,
  Delay,
  Math,
  Logic,
  Convert,
  MakeVector3,
  BreakVector3,
  GetScriptField,
  SetScriptField,
  PlaySound,
  StopSound,
  EmitEvent,
  RunScript
};

inline constexpr std::size_t kNodeKindCount = 39;

// Stored names of the kinds in kind order.
extern const std::array<std::string_view, kNodeKindCount> kNodeKindNames;

using NodeKindVariant =
    std::variant<kinds::OnStart, kinds::OnInteract, kinds::OnTriggerEnter, kinds::OnTriggerExit, kinds::OnTimer,
                 kinds::OnCustomEvent, kinds::GetSelf, kinds::GetPosition, kinds::SetPosition, kinds::MoveOverTime,
                 kinds::SetRotation, kinds::SetScale, kinds::SetTransform, kinds::SetVisible, kinds::SetTint,
                 kinds::SetGravityScale, kinds::SetSceneGravity, kinds::ApplyImpulse, kinds::SetVelocity,
                 kinds::GetVelocity, kinds::DatasetRow, kinds::Constant, kinds::GetVariable, kinds::SetVariable,
                 kinds::Compare, kinds::Branch, kinds::Sequence, kinds::Delay, kinds::Math, kinds::Logic,
                 kinds::Convert, kinds::MakeVector3, kinds::BreakVector3, kinds::GetScriptField, kinds::SetScriptField,
                 kinds::PlaySound, kinds::StopSound, kinds::EmitEvent, kinds::RunScript>;
static_assert(std::variant_size_v<NodeKindVariant> == kNodeKindCount);

// A node's kind with the settings of that kind only. Default: OnStart.
struct NodeKind : NodeKindVariant {
  using NodeKindVariant::NodeKindVariant;
  NodeKindId id() const { return static_cast<NodeKindId>(index()); }
  // The settings of kind K, or nullptr when this is another kind.
  template <typename K>
  const K* get_if() const {
    return std::get_if<K>(static_cast<const NodeKindVariant*>(this));
  }
  template <typename K>
  K* get_if() {
    return std::get_if<K>(static_cast<NodeKindVariant*>(this));
  }
  friend bool operator==(const NodeKind&, const NodeKind&) = default;
};

// The kind's stored name ("OnStart").
std::string_view kind_name(NodeKindId id);
inline std::string_view kind_name(const NodeKind& kind) { return kind_name(kind.id()); }

// Writes the kind object: "type" first, then every setting in declared
// order (absent optional settings as null). Never fails.
void write_node_kind(const NodeKind& kind, zem_json::TextWriter& writer);
void write_node_kind(const NodeKind& kind, zem_json::ValueBuilder& writer);

// Reads a kind object (or its array form) at the reader's value; on failure
// the reader holds the error. The tag and JSON faults are placed where they
// stand, problems of the settings after the kind value.
bool read_node_kind(zem_json::Reader& reader, NodeKind& out);

}  // namespace zem_diagram
