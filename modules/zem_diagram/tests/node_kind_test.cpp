/*
 * Pins down the JSON form of node kinds: what is accepted, what is written back, and the exact
 * message for each refused text. The helpers turn a text into either a kind or an error string,
 * and the two tables run through them case by case. The last test goes over the list of kind names
 * and checks that names, ids and the written form agree. Messages are compared as whole strings,
 * so changing the wording or the order of the checks in the reader shows up here.
 */
#include <gtest/gtest.h>

#include "zem_diagram/node_kind.hpp"
#include "zem_json/reader.hpp"
#include "zem_json/writer.hpp"

namespace zem_diagram {
namespace {

using zem_json::Reader;

// Gives the kind only when the value was read and finish() also accepted the end of the text.
// Either step may fail, and both leave their error in the same reader, so one message is returned
// for both.
std::variant<NodeKind, std::string> read_kind(std::string_view text) {
  Reader r(text);
  NodeKind k;
  if (read_node_kind(r, k) && r.finish()) return k;
  return r.error().message;
}

// A text that is wrongly accepted gives "read fine", which matches no expected message, so the
// comparison fails and shows the case.
std::string kind_error_of(std::string_view text) {
  auto k = read_kind(text);
  if (auto* e = std::get_if<std::string>(&k)) return *e;
  return "read fine";
}

// A failed read is recorded without ending the test, and a default kind is returned so that the
// remaining cases of a table still run.
NodeKind kind_of(std::string_view text) {
  auto k = read_kind(text);
  if (auto* e = std::get_if<std::string>(&k)) {
    ADD_FAILURE() << text << ": " << *e;
    return {};
  }
  return std::get<NodeKind>(k);
}

// The expected strings hold no spaces or line breaks, so the writer must be in its unindented mode
// here.
std::string compact(const NodeKind& k) {
  zem_json::TextWriter w(false);
  write_node_kind(k, w);
  return w.take();
}

ValueType value_type(ValueKind k, std::string dataset = {}) { return ValueType{k, std::move(dataset)}; }

// The list that ends the message for an unknown kind, in id order starting from 0. Adding,
// renaming or moving a kind means changing this text too, since it is compared letter by letter.
const std::string kAllNames =
    "one of `OnStart`, `OnInteract`, `OnTriggerEnter`, `OnTriggerExit`, `OnTimer`, `OnCustomEvent`, `GetSelf`, "
    "`GetPosition`, `SetPosition`, `MoveOverTime`, `SetRotation`, `SetScale`, `SetTransform`, `SetVisible`, "
    "`SetTint`, `SetGravityScale`, `SetSceneGravity`, `ApplyImpulse`, `SetVelocity`, `GetVelocity`, `DatasetRow`, "
    "`Constant`, `GetVariable`, `SetVariable`, `Compare`, `Branch`, `Sequence`, `Delay`, `Math`, `Logic`, "
    "`Convert`, `MakeVector3`, `BreakVector3`, `GetScriptField`, `SetScriptField`, `PlaySound`, `StopSound`, "
    "`EmitEvent`, `RunScript`";

TEST(NodeKindForm, ReadsWhatItMeans) {
  struct Case {
    const char* text;
    NodeKind kind;
    // Often differs from the text read, because writing settles on one form: the type first, then
    // the settings in fixed order, with absent optional ones as null.
    const char* written;
  };
  // Objects may give their keys in any order and leave out an optional setting, while arrays give
  // the type and then each setting by position. An operator or plain value type may be a bare name
  // or a map with one key holding null or {}, so {"Not": {}} is written back as "Not". A Row keeps
  // its map form because it carries a dataset. An empty string is a value of its own: "row": ""
  // stays "", while a missing row becomes null. For Sequence, 0 and 255 are the two ends of the
  // accepted range.
  const Case cases[] = {
      {R"({"op": "Less", "number": "Float", "type": "Compare"})", kinds::Compare{CompareOp::Less, NumberKind::Float},
       R"({"type":"Compare","op":"Less","number":"Float"})"},
      {R"({"type": "OnStart", "space": "World", "type2": 1})", kinds::OnStart{}, R"({"type":"OnStart"})"},
      {R"({"type": "EmitEvent", "event": "go"})", kinds::EmitEvent{"go", std::nullopt},
       R"({"type":"EmitEvent","event":"go","payload":null})"},
      {R"({"type": "EmitEvent", "event": "go", "payload": null})", kinds::EmitEvent{"go", std::nullopt},
       R"({"type":"EmitEvent","event":"go","payload":null})"},
      {R"({"type": "OnCustomEvent", "event": "", "payload": {"Row": "ds"}})",
       kinds::OnCustomEvent{"", value_type(ValueKind::Row, "ds")},
       R"({"type":"OnCustomEvent","event":"","payload":{"Row":"ds"}})"},
      {R"({"type": "DatasetRow", "dataset": "d", "row": null})", kinds::DatasetRow{"d", std::nullopt},
       R"({"type":"DatasetRow","dataset":"d","row":null})"},
      {R"({"type": "DatasetRow", "dataset": "d"})", kinds::DatasetRow{"d", std::nullopt},
       R"({"type":"DatasetRow","dataset":"d","row":null})"},
      {R"({"type": "DatasetRow", "dataset": "", "row": ""})", kinds::DatasetRow{"", ""},
       R"({"type":"DatasetRow","dataset":"","row":""})"},
      {R"(["Compare", "Less", "Float"])", kinds::Compare{CompareOp::Less, NumberKind::Float},
       R"({"type":"Compare","op":"Less","number":"Float"})"},
      {R"(["EmitEvent", "go", null])", kinds::EmitEvent{"go", std::nullopt},
       R"({"type":"EmitEvent","event":"go","payload":null})"},
      {R"(["OnStart"])", kinds::OnStart{}, R"({"type":"OnStart"})"},
      {R"({"type": "Sequence", "outputs": 0})", kinds::Sequence{0}, R"({"type":"Sequence","outputs":0})"},
      {R"({"type": "Sequence", "outputs": 255})", kinds::Sequence{255}, R"({"type":"Sequence","outputs":255})"},
      {R"({"type": "Logic", "op": {"Not": {}}})", kinds::Logic{LogicOp::Not}, R"({"type":"Logic","op":"Not"})"},
      {R"({"type": "Convert", "conversion": "FloatToText"})", kinds::Convert{Conversion::FloatToText},
       R"({"type":"Convert","conversion":"FloatToText"})"},
      {R"({"type": "RunScript", "function": "f", "args": []})", kinds::RunScript{"f", {}},
       R"({"type":"RunScript","function":"f","args":[]})"},
      {R"({"type": "RunScript", "function": "f", "args": ["Int", {"Text": null}, {"Vector3": {}}, {"Row": "r"}]})",
       kinds::RunScript{"f",
                        {value_type(ValueKind::Int), value_type(ValueKind::Text), value_type(ValueKind::Vector3),
                         value_type(ValueKind::Row, "r")}},
       R"({"type":"RunScript","function":"f","args":["Int","Text","Vector3",{"Row":"r"}]})"},
      {R"({"type": "GetScriptField", "value_type": "Entity", "field": "hp"})",
       kinds::GetScriptField{"hp", value_type(ValueKind::Entity)},
       R"({"type":"GetScriptField","field":"hp","value_type":"Entity"})"},
      {R"({"type": "SetTransform", "space": "Local"})", kinds::SetTransform{Space::Local},
       R"({"type":"SetTransform","space":"Local"})"},
  };
  // Compares the kind itself as well as its text, so a reader and writer that share the same
  // mistake can't hide it from each other.
  for (const Case& c : cases) {
    NodeKind k = kind_of(c.text);
    EXPECT_EQ(k, c.kind) << c.text;
    EXPECT_EQ(compact(k), c.written) << c.text;
  }
  // Operators in their one-key map form; keys of other settings are
  // ignored, but a setting given twice is refused even after a good value.
  EXPECT_EQ(kind_of(R"({"type": "Compare", "op": {"Less": null}, "number": {"Int": {}}})"),
            NodeKind(kinds::Compare{CompareOp::Less, NumberKind::Int}));
  // Both stray values have the wrong type for their own settings, yet Compare has neither setting,
  // so they are skipped and never decoded.
  EXPECT_EQ(kind_of(R"({"type": "Compare", "op": "Less", "number": "Int", "space": 7, "outputs": "x"})"),
            NodeKind(kinds::Compare{CompareOp::Less, NumberKind::Int}));
}

TEST(NodeKindForm, BadKindObjects) {
  struct Case {
    const char* text;
    // A std::string rather than a char pointer, because some messages are joined with kAllNames.
    std::string error;
  };
  // Array lengths count the settings without the type: ["Compare", "Less"] has length 1 and
  // ["Compare", "Less", "Float", "Int"] has length 3, and too few and too many have different
  // messages. The array form needs even an optional setting, so ["EmitEvent", "go"] is refused
  // although the object form may omit the payload. For outputs, 256 and -1 are integers out of
  // range and so invalid values, while 2.0 is an invalid type although it is a whole number. A
  // repeated key is refused before its second value is looked at, so "type": 5 there still reports
  // the duplicate.
  const Case cases[] = {
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"space": "World"})", "missing field `type`"},
      {R"({"type": "onStart"})", "unknown variant `onStart`, expected " + kAllNames},
      {R"(["Nope"])", "unknown variant `Nope`, expected " + kAllNames},
      {R"({"space": 5, "type": "Nope"})", "unknown variant `Nope`, expected " + kAllNames},
      {R"({"type": 5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      {R"("OnStart")", "invalid type: string \"OnStart\", expected internally tagged enum NodeKind"},
      {R"(12)", "invalid type: integer `12`, expected internally tagged enum NodeKind"},
      {R"({"type": "OnStart", "type": "OnStart"})", "duplicate field `type`"},
      {R"({"type": "OnStart", "type": 5})", "duplicate field `type`"},
      {R"({"type": "GetPosition"})", "missing field `space`"},
      {R"({"type": "GetPosition", "space": "World", "space": "World"})", "duplicate field `space`"},
      {R"({"type": "GetPosition", "space": "Up"})", "unknown variant `Up`, expected `World` or `Local`"},
      {R"({"type": "Logic", "op": "Xor"})", "unknown variant `Xor`, expected one of `And`, `Or`, `Not`"},
      {R"({"type": "Compare"})", "missing field `op`"},
      {R"({"type": "Compare", "number": "Bad"})", "unknown variant `Bad`, expected one of `Int`, `Float`, `Vector3`"},
      {R"({"type": "Compare", "op": {"Less": 1}, "number": "Int"})", "invalid type: integer `1`, expected unit"},
      {R"({"type": "Compare", "op": {"Less": {"a": 1}}, "number": "Int"})", "invalid type: map, expected unit"},
      {R"({"type": "Compare", "op": {}, "number": "Int"})", "invalid value: map, expected map with a single key"},
      {R"({"type": "Compare", "op": {"Less": null, "Equal": null}, "number": "Int"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type": "Compare", "op": 5, "number": "Int"})", "invalid type: integer `5`, expected string or map"},
      {R"({"type": "Compare", "op": {"Lesser": null}, "number": "Int"})",
       "unknown variant `Lesser`, expected one of `Equal`, `NotEqual`, `Less`, `LessOrEqual`, `Greater`, "
       "`GreaterOrEqual`"},
      {R"(["Compare", "Less"])", "invalid length 1, expected struct variant NodeKind::Compare with 2 elements"},
      {R"(["Compare", "Less", "Float", "Int"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["Logic", "And", "Or"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["OnStart", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["EmitEvent", "go"])", "invalid length 1, expected struct variant NodeKind::EmitEvent with 2 elements"},
      {R"(["Sequence"])", "invalid length 0, expected struct variant NodeKind::Sequence with 1 element"},
      {R"({"type": "Sequence", "outputs": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"type": "Sequence", "outputs": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type": "Sequence", "outputs": 2.0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"type": "Sequence", "outputs": 2e0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"type": "Sequence", "outputs": "2"})", "invalid type: string \"2\", expected u8"},
      {R"({"type": "RunScript", "function": "f"})", "missing field `args`"},
      {R"({"type": "RunScript", "function": "f", "args": "Int"})", "invalid type: string \"Int\", expected a sequence"},
      {R"({"type": "RunScript", "function": 1, "args": []})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "GetScriptField", "field": "f", "value_type": "Row"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"type": "GetScriptField", "field": "f", "value_type": {"Row": 5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type": "GetScriptField", "field": "f", "value_type": {"Int": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type": "GetScriptField", "field": "f", "value_type": true})",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"type": "GetScriptField", "field": "f", "value_type": "Integer"})",
       "unknown variant `Integer`, expected one of `Bool`, `Int`, `Float`, `Text`, `Color`, `Vector2`, `Vector3`, "
       "`Transform`, `Entity`, `Row`"},
      {R"({"type": "EmitEvent", "event": "e", "payload": {}})", "invalid value: map, expected map with a single key"},
      // A setting that fails to decode is met before a missing one.
      {R"({"type": "SetScriptField", "value_type": 1})", "invalid type: integer `1`, expected string or map"},
      // The tag is judged when met; JSON faults anywhere in the kind come
      // before any setting is decoded.
      {R"({"type": "Nope", "x": [1,]})", "unknown variant `Nope`, expected " + kAllNames},
      {R"({"x": [1,], "type": "Nope"})", "trailing comma"},
      {R"({"type": "Compare", "op": 5, "x": [1,]})", "trailing comma"},
      {R"(["Compare", "Bad"])",
       "unknown variant `Bad`, expected one of `Equal`, `NotEqual`, `Less`, `LessOrEqual`, "
       "`Greater`, `GreaterOrEqual`"},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_error_of(c.text), c.error) << c.text;
}

TEST(NodeKind, NamesAndLabels) {
  // A new kind changes this count and kAllNames, and one placed before GetVelocity also shifts the
  // number checked below.
  EXPECT_EQ(kNodeKindNames.size(), 39u);
  EXPECT_EQ(kind_name(NodeKind(kinds::RunScript{})), "RunScript");
  EXPECT_EQ(NodeKind(kinds::GetVelocity{}).id(), NodeKindId::GetVelocity);
  EXPECT_EQ(static_cast<int>(NodeKindId::GetVelocity), 19);
  // Labels are the signs shown to a user: subtraction is the minus sign U+2212, not a hyphen, and
  // multiplication is U+00D7, not the letter x.
  EXPECT_EQ(label(CompareOp::NotEqual), "\u2260");
  EXPECT_EQ(label(CompareOp::GreaterOrEqual), "\u2265");
  EXPECT_EQ(label(MathOp::Subtract), "\u2212");
  EXPECT_EQ(label(MathOp::Multiply), "\u00d7");
  EXPECT_EQ(label(MathOp::Divide), "\u00f7");
  EXPECT_EQ(label(Conversion::FloatToInt), "Float \u2192 Int");
  // The stored name is the spelling used in the JSON, kept apart from the label.
  EXPECT_EQ(stored_name(NumberKind::Vector3), "Vector3");
  // Every kind reads back from what it writes, under its own name.
  for (std::size_t i = 0; i < kNodeKindCount; ++i) {
    // One text holds a setting for every kind, which works because keys that a kind doesn't have
    // are ignored. Doubled braces stand for single ones in the format string, and the line breaks
    // inside the raw string are plain JSON whitespace.
    std::string text = fmt::format(R"({{"type": "{}", "space": "Local", "event": "e", "payload": "Int",
        "dataset": "d", "row": "r", "constant": "c", "name": "n", "op": "Not", "number": "Int", "outputs": 3,
        "conversion": "IntToText", "field": "f", "value_type": "Bool", "function": "g", "args": ["Color"]}})",
                                   kNodeKindNames[i]);
    // The shared text has "op": "Not", which only Logic knows, so Compare and Math get texts with
    // operators of their own.
    if (kNodeKindNames[i] == "Compare") text = R"({"type": "Compare", "op": "Less", "number": "Int"})";
    if (kNodeKindNames[i] == "Math") text = R"({"type": "Math", "op": "Add", "number": "Int"})";
    NodeKind k = kind_of(text);
    // Ties the order of kNodeKindNames to the id values: the name at place i must read as the kind
    // with id i.
    EXPECT_EQ(static_cast<std::size_t>(k.id()), i) << text;
    // A setting that is lost or changed in writing makes the second read differ from the first.
    EXPECT_EQ(kind_of(compact(k)), k) << text;
  }
}

}  // namespace
}  // namespace zem_diagram
