/*
 * Pins down what the node catalog answers for each kind of node: its input and output pins, its
 * title, whether it is a value node, and what the node picker offers. Expected pins are built with
 * the small helpers below and mostly compared whole, so a changed label, type or default fails
 * just like a missing pin; where only presence and order matter, the ids alone are compared. The
 * tests lean on the shared game data, which has to hold the "enemies" and "loot" datasets and the
 * "gravity" constant.
 */
#include <gtest/gtest.h>

#include "game_data.hpp"
#include "zem_diagram/catalog.hpp"

namespace zem_diagram {
namespace {

using testing::game_data;

// The dataset is needed for rows only; for other kinds it stays empty.
ValueType type(ValueKind k, std::string dataset = {}) { return ValueType{k, std::move(dataset)}; }

// Reduces pins to their ids in order, for checks where labels, types and defaults don't matter.
std::vector<std::string> ids(const std::vector<Pin>& pins) {
  std::vector<std::string> out;
  for (const Pin& p : pins) out.push_back(p.id);
  return out;
}

using Ids = std::vector<std::string>;

// An exec pin is one with neither a type nor a default. Most have no label, hence the empty one.
Pin exec(std::string id, std::string label = {}) {
  return Pin{std::move(id), std::move(label), std::nullopt, std::nullopt};
}
// Pass nullopt for a pin without a default, such as an entity target. Row pins can't be built
// here, since the type is made without a dataset; the tests below spell those out as Pin.
Pin val(std::string id, std::string label, ValueKind k, std::optional<Value> d) {
  return Pin{std::move(id), std::move(label), type(k), std::move(d)};
}

// Every kind once, with settings that name what the game data holds.
std::vector<NodeKind> every_kind() {
  using namespace kinds;
  // The order matters: the tests for value nodes and titles list their results in this same order,
  // so a kind added here needs its title at the matching place there, and its name too if it is a
  // value node.
  return {OnStart{},
          OnInteract{},
          OnTriggerEnter{},
          OnTriggerExit{},
          OnTimer{},
          OnCustomEvent{"e", std::nullopt},
          GetSelf{},
          GetPosition{},
          SetPosition{},
          MoveOverTime{},
          SetRotation{},
          SetScale{},
          SetTransform{},
          SetVisible{},
          SetTint{},
          SetGravityScale{},
          SetSceneGravity{},
          ApplyImpulse{},
          SetVelocity{},
          GetVelocity{},
          DatasetRow{"enemies", "goblin"},
          Constant{"gravity"},
          GetVariable{"v"},
          SetVariable{"v"},
          Compare{},
          Branch{},
          Sequence{2},
          Delay{},
          Math{},
          Logic{},
          Convert{},
          MakeVector3{},
          BreakVector3{},
          GetScriptField{"f", type(ValueKind::Int)},
          SetScriptField{"f", type(ValueKind::Int)},
          PlaySound{},
          StopSound{},
          EmitEvent{"e", std::nullopt},
          RunScript{"f", {}}};
}

TEST(NodeCatalog, PinTables) {
  GameData data = game_data();
  // An event node has no exec input, as it starts a chain instead of being part of one. Both of
  // its settings are ordinary value inputs with defaults: every second, repeating.
  EXPECT_EQ(node_pins(kinds::OnTimer{}, data), (NodePins{{val("interval", "Interval (s)", ValueKind::Float, Value(1.0)),
                                                          val("repeat", "Repeat", ValueKind::Bool, Value(true))},
                                                         {exec("then")}}));
  // Two exec outputs: "then" for going on with the chain and "completed" for the end of the move.
  // The target has no default value, unlike the destination and the duration.
  EXPECT_EQ(node_pins(kinds::MoveOverTime{}, data),
            (NodePins{{exec("exec"), val("target", "Target", ValueKind::Entity, std::nullopt),
                       val("destination", "Destination", ValueKind::Vector3, Value(glm::vec3(0))),
                       val("duration", "Duration (s)", ValueKind::Float, Value(1.0))},
                      {exec("then"), exec("completed", "Completed")}}));
  EXPECT_EQ(node_pins(kinds::SetSceneGravity{}, data),
            (NodePins{{exec("exec"), val("gravity", "Gravity", ValueKind::Vector3, Value(glm::vec3(0, -9.81f, 0)))},
                      {exec("then")}}));
  // Index 2 is the third input. Using at() makes a table that became too short fail with an
  // exception instead of reading past its end.
  EXPECT_EQ(node_pins(kinds::SetTint{}, data).inputs.at(2),
            val("color", "Color", ValueKind::Color, Value(glm::vec4(1, 1, 1, 1))));
  EXPECT_EQ(node_pins(kinds::SetTransform{}, data).inputs.at(2),
            val("transform", "Transform", ValueKind::Transform, Value(TransformValue{})));
  EXPECT_EQ(node_pins(kinds::SetRotation{}, data).inputs.at(2).label, "Rotation (\u00b0)");
  // An empty clip is a meaningful default, as the label tells the user: the sound then comes from
  // the object's Audio Source.
  EXPECT_EQ(node_pins(kinds::PlaySound{}, data).inputs.at(2),
            val("clip", "Sound (empty = its Audio Source)", ValueKind::Text, Value(std::string())));
  EXPECT_EQ(node_pins(kinds::Branch{}, data),
            (NodePins{{exec("exec"), val("condition", "Condition", ValueKind::Bool, Value(false))},
                      {exec("true", "True"), exec("false", "False")}}));
  // The number kind chosen on the node sets the pin types: a Vector3 sum gives a Vector3 result,
  // with the zero vector as its default.
  EXPECT_EQ(node_pins(kinds::Math{MathOp::Add, NumberKind::Vector3}, data).outputs,
            (std::vector{val("result", "Result", ValueKind::Vector3, Value(glm::vec3(0)))}));
  // The number kind types the two operands only; the result of a comparison stays Bool. Int
  // defaults are written as std::int64_t because that is how an Int value is held.
  EXPECT_EQ(node_pins(kinds::Compare{CompareOp::Less, NumberKind::Int}, data),
            (NodePins{{val("a", "A", ValueKind::Int, Value(std::int64_t{0})),
                       val("b", "B", ValueKind::Int, Value(std::int64_t{0}))},
                      {val("result", "Result", ValueKind::Bool, Value(false))}}));
  // The conversion fixes both ends, here Float in and Text out, each with the empty value of its
  // own type as default.
  EXPECT_EQ(node_pins(kinds::Convert{Conversion::FloatToText}, data),
            (NodePins{{val("value", "Value", ValueKind::Float, Value(0.0))},
                      {val("result", "Result", ValueKind::Text, Value(std::string()))}}));
  // All four outputs are there even for a function without arguments: two exec pins for success
  // and failure, and two for what came back.
  EXPECT_EQ(ids(node_pins(kinds::RunScript{"f", {}}, data).outputs), (Ids{"then", "failed", "result", "error"}));
  EXPECT_EQ(ids(node_pins(kinds::BreakVector3{}, data).outputs), (Ids{"x", "y", "z"}));
}

TEST(NodeCatalog, VariableParts) {
  GameData data = game_data();
  // A sequence has at least two outputs, so counts of 0, 1 and 2 give the same pins.
  for (std::uint8_t n : {0, 1, 2}) EXPECT_EQ(ids(node_pins(kinds::Sequence{n}, data).outputs), (Ids{"then0", "then1"}));
  NodePins five = node_pins(kinds::Sequence{5}, data);
  EXPECT_EQ(ids(five.outputs), (Ids{"then0", "then1", "then2", "then3", "then4"}));
  // Ids and labels both count from zero, so the fifth output is "then4" with the label "Then 4".
  EXPECT_EQ(five.outputs.at(4), exec("then4", "Then 4"));

  // Not takes a single operand; the "b" input is absent, not merely unused.
  EXPECT_EQ(ids(node_pins(kinds::Logic{LogicOp::Not}, data).inputs), (Ids{"a"}));
  EXPECT_EQ(ids(node_pins(kinds::Logic{LogicOp::Or}, data).inputs), (Ids{"a", "b"}));

  // Without a payload type there is no payload pin. With one, as below, it comes third, after
  // "then" and "sender".
  NodePins custom = node_pins(kinds::OnCustomEvent{"e", std::nullopt}, data);
  EXPECT_EQ(ids(custom.outputs), (Ids{"then", "sender"}));
  NodePins with_payload = node_pins(kinds::OnCustomEvent{"e", type(ValueKind::Int)}, data);
  EXPECT_EQ(with_payload.outputs.at(2), val("payload", "Payload", ValueKind::Int, Value(std::int64_t{0})));
  // The payload follows the exec input. For a row, both the type and the default name the dataset,
  // and the default has no row picked.
  EXPECT_EQ(
      node_pins(kinds::EmitEvent{"e", type(ValueKind::Row, "loot")}, data).inputs.at(1),
      (Pin{"payload", "Payload", type(ValueKind::Row, "loot"), Value(zem_gamedata::RowRef{"loot", std::nullopt})}));

  // One input per argument type, numbered from zero after "exec" and "target", so index 3 is the
  // second argument, "arg1".
  NodePins run = node_pins(kinds::RunScript{"f", {type(ValueKind::Int), type(ValueKind::Text)}}, data);
  EXPECT_EQ(ids(run.inputs), (Ids{"exec", "target", "arg0", "arg1"}));
  EXPECT_EQ(run.inputs.at(3), val("arg1", "Arg 1", ValueKind::Text, Value(std::string())));

  // The outputs follow the dataset's fields, with the field id as pin id and its display name as
  // label. A field that refers to another dataset, like "drop", becomes a row pin of that dataset.
  NodePins row = node_pins(kinds::DatasetRow{"enemies", std::nullopt}, data);
  EXPECT_EQ(row.inputs, (std::vector{Pin{"row", "Row", type(ValueKind::Row, "enemies"),
                                         Value(zem_gamedata::RowRef{"enemies", std::nullopt})}}));
  EXPECT_EQ(row.outputs, (std::vector{val("hp", "Health", ValueKind::Int, Value(std::int64_t{0})),
                                      val("title", "Title", ValueKind::Text, Value(std::string())),
                                      Pin{"drop", "Drop", type(ValueKind::Row, "loot"),
                                          Value(zem_gamedata::RowRef{"loot", std::nullopt})}}));
  // A dataset that isn't in the game data leaves the row input in place but no outputs, so
  // validation reports any wire that still starts at one of its fields.
  NodePins gone = node_pins(kinds::DatasetRow{"bosses", std::nullopt}, data);
  EXPECT_EQ(ids(gone.inputs), (Ids{"row"}));
  EXPECT_TRUE(gone.outputs.empty());

  // The pin takes its type from the constant, and its default is the zero of that type.
  EXPECT_EQ(node_pins(kinds::Constant{"gravity"}, data).outputs,
            (std::vector{val("value", "Value", ValueKind::Vector3, Value(glm::vec3(0)))}));
  EXPECT_EQ(node_pins(kinds::Constant{"speed"}, data).outputs,
            (std::vector{val("value", "Value", ValueKind::Float, Value(0.0))}));
}

TEST(NodeCatalog, VariablePinsTakeTheVariableType) {
  GameData data = game_data();
  Graph g;
  // Two variables share a name but differ in scope and type, so the expected Text can only come
  // from the first and Bool only from the second.
  g.variables = {Variable{"name", VariableScope::Object, Value(std::string("x"))},
                 Variable{"name", VariableScope::Scene, Value(true)}};
  // Without the graph: Float, no default.
  EXPECT_EQ(node_pins(kinds::GetVariable{"name"}, data).outputs,
            (std::vector{val("value", "Value", ValueKind::Float, std::nullopt)}));
  // The first variable of that name sets the type.
  EXPECT_EQ(resolved_node_pins(kinds::GetVariable{"name"}, data, g).outputs,
            (std::vector{val("value", "Value", ValueKind::Text, Value(std::string()))}));
  EXPECT_EQ(resolved_node_pins(kinds::SetVariable{"name"}, data, g),
            (NodePins{{exec("exec"), val("value", "Value", ValueKind::Text, Value(std::string()))}, {exec("then")}}));
  // An unknown name falls back to Float as well, but with 0.0 as default, where node_pins without
  // the graph gives no default at all.
  EXPECT_EQ(resolved_node_pins(kinds::GetVariable{"missing"}, data, g).outputs,
            (std::vector{val("value", "Value", ValueKind::Float, Value(0.0))}));
  // Other kinds' "value" pins keep their type.
  EXPECT_EQ(resolved_node_pins(kinds::Constant{"gravity"}, data, g), node_pins(kinds::Constant{"gravity"}, data));
}

TEST(NodeCatalog, ValueNodes) {
  GameData data = game_data();
  std::vector<std::string> value_nodes;
  // Goes through the kinds in their listed order, so the expected names are in that order too.
  // Events and nodes that act are the ones left out.
  for (const NodeKind& k : every_kind()) {
    if (is_value_node(k, data)) value_nodes.emplace_back(kind_name(k));
  }
  EXPECT_EQ(value_nodes, (Ids{"GetSelf", "GetPosition", "GetVelocity", "DatasetRow", "Constant", "GetVariable",
                              "Compare", "Math", "Logic", "Convert", "MakeVector3", "BreakVector3", "GetScriptField"}));
  // With its dataset gone this node has no outputs at all, yet it must still count as a value
  // node, so the answer can't rest on the outputs being there.
  EXPECT_TRUE(is_value_node(kinds::DatasetRow{"gone", std::nullopt}, data));
}

TEST(NodeCatalog, Titles) {
  GameData data = game_data();
  std::vector<std::string> titles;
  // Dataset and constant nodes are titled by display name, "Enemies" and not "enemies". Kinds
  // built without settings show their default choice, which is how "Compare =", "Math +", "And"
  // and the Int to Float arrow come about.
  for (const NodeKind& k : every_kind()) titles.push_back(node_title(k, data));
  EXPECT_EQ(titles, (Ids{"On Start",
                         "On Interact",
                         "On Trigger Enter",
                         "On Trigger Exit",
                         "On Timer",
                         "On Event: e",
                         "Self",
                         "Get Position",
                         "Set Position",
                         "Move Over Time",
                         "Set Rotation",
                         "Set Scale",
                         "Set Transform",
                         "Set Visible",
                         "Set Tint",
                         "Set Gravity Scale",
                         "Set Scene Gravity",
                         "Apply Impulse",
                         "Set Velocity",
                         "Get Velocity",
                         "Enemies",
                         "Gravity",
                         "Get v",
                         "Set v",
                         "Compare =",
                         "Branch",
                         "Sequence",
                         "Delay",
                         "Math +",
                         "And",
                         "Int \u2192 Float",
                         "Make Vector3",
                         "Break Vector3",
                         "Get f",
                         "Set f",
                         "Play Sound",
                         "Stop Sound",
                         "Emit Event: e",
                         "Run Script: f"}));
  // Operators appear as symbols, written as escapes here so the test doesn't depend on the
  // encoding of the source.
  EXPECT_EQ(node_title(kinds::Compare{CompareOp::GreaterOrEqual, NumberKind::Int}, data), "Compare \u2265");
  EXPECT_EQ(node_title(kinds::Math{MathOp::Divide, NumberKind::Int}, data), "Math \u00f7");
  EXPECT_EQ(node_title(kinds::Logic{LogicOp::Not}, data), "Not");
  EXPECT_EQ(node_title(kinds::Convert{Conversion::IntToText}, data), "Int \u2192 Text");
  // A deleted dataset or constant has no name to show, so a fixed text stands in for it.
  EXPECT_EQ(node_title(kinds::DatasetRow{"gone", std::nullopt}, data), "Missing dataset");
  EXPECT_EQ(node_title(kinds::Constant{"gone"}, data), "Missing constant");
}

TEST(NodeCatalog, PickerEntries) {
  GameData data = game_data();
  Graph g;
  // One variable, so the picker should offer exactly one Get and one Set entry for it.
  g.variables = {Variable{"score", VariableScope::Object, Value(std::int64_t{0})}};
  std::vector<NodeKind> entries = node_picker_entries(data, g);
  // An assertion rather than an expectation, because the indexing and the begin() + 20 below would
  // run past the end of a shorter list.
  ASSERT_EQ(entries.size(), 40u);
  // The first 20 entries follow the order of the kind ids, one entry per kind, so entry 5 must be
  // OnCustomEvent and entry 7 GetPosition.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(static_cast<std::size_t>(entries[i].id()), i);
  EXPECT_EQ(entries[5], NodeKind(kinds::OnCustomEvent{"MyEvent", std::nullopt}));
  EXPECT_EQ(entries[7], NodeKind(kinds::GetPosition{Space::World}));
  // From here on, index and kind id part ways: there is one entry per dataset and two per
  // variable, and Logic and Convert are offered twice with different settings. That is why whole
  // entries are compared. A dataset entry may have a row picked already, as for "enemies", or
  // none, as for "loot".
  const std::vector<NodeKind> rest = {kinds::DatasetRow{"enemies", "goblin"},
                                      kinds::DatasetRow{"loot", std::nullopt},
                                      kinds::Constant{"gravity"},
                                      kinds::GetVariable{"score"},
                                      kinds::SetVariable{"score"},
                                      kinds::Compare{CompareOp::Greater, NumberKind::Float},
                                      kinds::Branch{},
                                      kinds::Sequence{2},
                                      kinds::Delay{},
                                      kinds::Math{MathOp::Add, NumberKind::Float},
                                      kinds::Logic{LogicOp::And},
                                      kinds::Logic{LogicOp::Not},
                                      kinds::Convert{Conversion::IntToFloat},
                                      kinds::Convert{Conversion::FloatToInt},
                                      kinds::MakeVector3{},
                                      kinds::BreakVector3{},
                                      kinds::PlaySound{},
                                      kinds::StopSound{},
                                      kinds::EmitEvent{"MyEvent", std::nullopt},
                                      kinds::RunScript{"MyFunction", {}}};
  EXPECT_EQ(std::vector<NodeKind>(entries.begin() + 20, entries.end()), rest);
}

TEST(NodeCatalog, ScriptFieldPins) {
  // The flag says whether the field can be written. The list also holds a type with no matching
  // pin type, OBJECT, and a lower-case "float", since type names are matched by exact case.
  std::vector<DeclaredField> fields = {{"speed", "FLOAT", true}, {"hp", "INTEGER", false}, {"name", "STRING", true},
                                       {"alive", "BOOL", false}, {"dir", "VECTOR", true},  {"thing", "OBJECT", true},
                                       {"low", "float", true}};
  // A writable field gives a Get and a Set node, a read-only one just a Get. The two unmatched
  // fields give nothing, so seven fields come to 2 + 1 + 2 + 1 + 2 = 8 nodes.
  EXPECT_EQ(
      script_field_pins(fields),
      (std::vector<NodeKind>{
          kinds::GetScriptField{"speed", type(ValueKind::Float)},
          kinds::SetScriptField{"speed", type(ValueKind::Float)}, kinds::GetScriptField{"hp", type(ValueKind::Int)},
          kinds::GetScriptField{"name", type(ValueKind::Text)}, kinds::SetScriptField{"name", type(ValueKind::Text)},
          kinds::GetScriptField{"alive", type(ValueKind::Bool)}, kinds::GetScriptField{"dir", type(ValueKind::Vector3)},
          kinds::SetScriptField{"dir", type(ValueKind::Vector3)}}));
}

}  // namespace
}  // namespace zem_diagram
