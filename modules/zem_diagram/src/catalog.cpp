/*
 * Works out, from a node's kind and the game data, which pins the node shows, its title, and the
 * ready-made kinds offered for adding to a graph. The helpers build single pins; PinsOf combines
 * them into input and output lists for each kind, and node_pins runs it on the kind held. Pins of
 * variable nodes depend on the graph as well, so resolved_node_pins starts from node_pins and then
 * fills in their type and default. Pin lists are built afresh on each call and nothing is cached,
 * so a changed dataset, constant or variable shows at the next call.
 */
#include "zem_diagram/catalog.hpp"

#include <fmt/format.h>

namespace zem_diagram {

using zem_gamedata::default_value;

namespace {

// Leaves the second member of ValueType empty. Only a Row type needs it here, for its dataset id,
// and DatasetRow builds that type itself.
ValueType type_of(ValueKind kind) { return ValueType{kind, {}}; }

// An exec pin carries control and no value, so both its type and its default stay empty.
Pin exec(std::string id, std::string label = {}) {
  return Pin{std::move(id), std::move(label), std::nullopt, std::nullopt};
}

// A value pin whose default is the type default.
Pin value(std::string id, std::string label, ValueType type) {
  // The default must be taken before the next line: a braced list is evaluated left to right, so
  // default_value(type) written inside it would read a type that has already been moved from.
  Value d = default_value(type);
  return Pin{std::move(id), std::move(label), std::move(type), std::move(d)};
}
// Lets callers name a plain kind; types that carry more, such as a dataset's Row, go through the
// overload above.
Pin value(std::string id, std::string label, ValueKind kind) {
  return value(std::move(id), std::move(label), type_of(kind));
}

// A value pin with its own default.
Pin value_with(std::string id, std::string label, ValueKind kind, Value d) {
  return Pin{std::move(id), std::move(label), type_of(kind), std::move(d)};
}

// A value pin without default.
Pin value_bare(std::string id, std::string label, ValueKind kind) {
  // For pins where no literal can be given yet: the target object, and variable values until
  // resolved_node_pins knows their type.
  return Pin{std::move(id), std::move(label), type_of(kind), std::nullopt};
}

Pin target() { return value_bare("target", "Target", ValueKind::Entity); }

// The actions that take "exec", "target" and one value, and give "then".
NodePins action(Pin input) { return {{exec("exec"), target(), std::move(input)}, {exec("then")}}; }

// The two conversions from Int are named and the remaining two start from Float, so a conversion
// added with another source type needs a change here.
ValueType conversion_input(Conversion c) {
  return type_of(c == Conversion::IntToFloat || c == Conversion::IntToText ? ValueKind::Int : ValueKind::Float);
}

ValueType conversion_output(Conversion c) {
  // Both text conversions leave the switch and share the return below it, which also gives the
  // function a result on every path.
  switch (c) {
    case Conversion::IntToFloat:
      return type_of(ValueKind::Float);
    case Conversion::FloatToInt:
      return type_of(ValueKind::Int);
    case Conversion::FloatToText:
    case Conversion::IntToText:
      break;
  }
  return type_of(ValueKind::Text);
}

// The visitor for node_pins. std::visit needs an overload for every alternative, so a kind added
// to the variant does not compile until its pins are described here. Wires and stored literals
// refer to pins by id (PinRef::pin, Node::inputs), so changing an id string detaches what existing
// documents hold, while labels can change freely. List order is the order of the pins.
struct PinsOf {
  const GameData& data;

  NodePins operator()(const kinds::OnStart&) const { return {{}, {exec("then")}}; }
  NodePins operator()(const kinds::OnInteract&) const {
    return {{}, {exec("then"), value("interactor", "Interactor", ValueKind::Entity)}};
  }
  NodePins operator()(const kinds::OnTriggerEnter&) const {
    return {{}, {exec("then"), value("other", "Other Entity", ValueKind::Entity)}};
  }
  NodePins operator()(const kinds::OnTriggerExit&) const {
    return {{}, {exec("then"), value("other", "Other Entity", ValueKind::Entity)}};
  }
  NodePins operator()(const kinds::OnTimer&) const {
    // Both inputs are plain values, as an event node has no exec input. An interval of 1.0 and
    // repeat on are set explicitly in place of the type defaults.
    return {{value_with("interval", "Interval (s)", ValueKind::Float, Value(1.0)),
             value_with("repeat", "Repeat", ValueKind::Bool, Value(true))},
            {exec("then")}};
  }
  NodePins operator()(const kinds::OnCustomEvent& k) const {
    NodePins p{{}, {exec("then"), value("sender", "Sender", ValueKind::Entity)}};
    // The payload pin exists only when the event declares one and goes last, so adding or dropping
    // it leaves the other pins in place. A payload of type Int gives then, sender, payload.
    if (k.payload) p.outputs.push_back(value("payload", "Payload", *k.payload));
    return p;
  }
  NodePins operator()(const kinds::GetSelf&) const { return {{}, {value("object", "Self", ValueKind::Entity)}}; }
  NodePins operator()(const kinds::GetPosition&) const {
    return {{target()}, {value("position", "Position", ValueKind::Vector3)}};
  }
  NodePins operator()(const kinds::SetPosition&) const {
    return action(value("position", "Position", ValueKind::Vector3));
  }
  NodePins operator()(const kinds::MoveOverTime&) const {
    // Written out because action() allows just one value input and one exec output, while this
    // kind has two of each.
    return {{exec("exec"), target(), value("destination", "Destination", ValueKind::Vector3),
             value_with("duration", "Duration (s)", ValueKind::Float, Value(1.0))},
            {exec("then"), exec("completed", "Completed")}};
  }
  NodePins operator()(const kinds::SetRotation&) const {
    return action(value("rotation", "Rotation (\u00b0)", ValueKind::Vector3));
  }
  NodePins operator()(const kinds::SetScale&) const {
    return action(value_with("scale", "Scale", ValueKind::Vector3, Value(glm::vec3(1.0f))));
  }
  NodePins operator()(const kinds::SetTransform&) const {
    return action(value("transform", "Transform", ValueKind::Transform));
  }
  NodePins operator()(const kinds::SetVisible&) const {
    return action(value_with("visible", "Visible", ValueKind::Bool, Value(true)));
  }
  NodePins operator()(const kinds::SetTint&) const {
    return action(value_with("color", "Color", ValueKind::Color, Value(glm::vec4(1.0f))));
  }
  NodePins operator()(const kinds::SetGravityScale&) const {
    return action(value_with("value", "Gravity Scale", ValueKind::Float, Value(1.0)));
  }
  NodePins operator()(const kinds::SetSceneGravity&) const {
    // Has no target pin, since gravity is set for the scene and not for an object; that is why
    // action() does not fit. The default points down the y axis.
    return {{exec("exec"), value_with("gravity", "Gravity", ValueKind::Vector3, Value(glm::vec3(0.0f, -9.81f, 0.0f)))},
            {exec("then")}};
  }
  NodePins operator()(const kinds::ApplyImpulse&) const {
    return action(value("impulse", "Impulse", ValueKind::Vector3));
  }
  NodePins operator()(const kinds::SetVelocity&) const {
    return action(value("velocity", "Velocity", ValueKind::Vector3));
  }
  NodePins operator()(const kinds::GetVelocity&) const {
    return {{target()}, {value("velocity", "Velocity", ValueKind::Vector3)}};
  }
  NodePins operator()(const kinds::DatasetRow& k) const {
    // The type names the dataset the row must come from. This input is present even when the kind
    // has a fixed row or the dataset is not found.
    NodePins p{{value("row", "Row", ValueType{ValueKind::Row, k.dataset})}, {}};
    // One output per dataset field, in field order. The field id becomes the pin id and the field
    // name only the label, so renaming a field keeps its wires. With a missing dataset the node
    // has no outputs.
    if (const auto* dataset = zem_gamedata::find_dataset(data, k.dataset)) {
      for (const auto& f : dataset->fields) p.outputs.push_back(value(f.id, f.name, f.value_type));
    }
    return p;
  }
  NodePins operator()(const kinds::Constant& k) const {
    const auto* constant = zem_gamedata::find_constant(data, k.constant);
    // A missing constant still yields a "value" output, typed Float, so the node keeps its pin.
    // The pin's default is that of the type, not the constant's own value.
    ValueType t = constant ? zem_gamedata::value_type_of(constant->value) : type_of(ValueKind::Float);
    return {{}, {value("value", "Value", std::move(t))}};
  }
  NodePins operator()(const kinds::GetVariable&) const {
    // Float is a placeholder: the variables live in the Graph, which this visitor does not have.
    // Use resolved_node_pins where the real type matters.
    return {{}, {value_bare("value", "Value", ValueKind::Float)}};
  }
  NodePins operator()(const kinds::SetVariable&) const {
    return {{exec("exec"), value_bare("value", "Value", ValueKind::Float)}, {exec("then")}};
  }
  NodePins operator()(const kinds::Compare& k) const {
    // Both operands share one number type, while the result is Bool whatever that type is. In Math
    // below, the result takes the operand type too.
    return {{value("a", "A", number_type(k.number)), value("b", "B", number_type(k.number))},
            {value("result", "Result", ValueKind::Bool)}};
  }
  NodePins operator()(const kinds::Branch&) const {
    return {{exec("exec"), value("condition", "Condition", ValueKind::Bool)},
            {exec("true", "True"), exec("false", "False")}};
  }
  NodePins operator()(const kinds::Sequence& k) const {
    NodePins p{{exec("exec")}, {}};
    // A stored count of 0 or 1 is raised to 2, so a sequence has at least two outputs. With
    // outputs = 3 the loop gives then0, then1 and then2. The explicit unsigned is needed because
    // std::max cannot deduce one type from a uint8_t and an int.
    unsigned count = std::max<unsigned>(k.outputs, 2);
    for (unsigned i = 0; i < count; ++i) p.outputs.push_back(exec(fmt::format("then{}", i), fmt::format("Then {}", i)));
    return p;
  }
  NodePins operator()(const kinds::Delay&) const {
    return {{exec("exec"), value_with("seconds", "Seconds", ValueKind::Float, Value(1.0))}, {exec("then")}};
  }
  NodePins operator()(const kinds::Math& k) const {
    return {{value("a", "A", number_type(k.number)), value("b", "B", number_type(k.number))},
            {value("result", "Result", number_type(k.number))}};
  }
  NodePins operator()(const kinds::Logic& k) const {
    NodePins p{{value("a", "A", ValueKind::Bool)}, {value("result", "Result", ValueKind::Bool)}};
    // Not works on "a" alone; And and Or get "b" after it.
    if (k.op != LogicOp::Not) p.inputs.push_back(value("b", "B", ValueKind::Bool));
    return p;
  }
  NodePins operator()(const kinds::Convert& k) const {
    return {{value("value", "Value", conversion_input(k.conversion))},
            {value("result", "Result", conversion_output(k.conversion))}};
  }
  NodePins operator()(const kinds::MakeVector3&) const {
    return {{value("x", "X", ValueKind::Float), value("y", "Y", ValueKind::Float), value("z", "Z", ValueKind::Float)},
            {value("vector", "Vector", ValueKind::Vector3)}};
  }
  NodePins operator()(const kinds::BreakVector3&) const {
    return {{value("vector", "Vector", ValueKind::Vector3)},
            {value("x", "X", ValueKind::Float), value("y", "Y", ValueKind::Float), value("z", "Z", ValueKind::Float)}};
  }
  NodePins operator()(const kinds::GetScriptField& k) const {
    // The type is stored in the node itself, so the pin can be built without looking at the
    // script.
    return {{target()}, {value("value", "Value", k.value_type)}};
  }
  NodePins operator()(const kinds::SetScriptField& k) const { return action(value("value", "Value", k.value_type)); }
  NodePins operator()(const kinds::PlaySound&) const {
    return {{exec("exec"), target(), value("clip", "Sound (empty = its Audio Source)", ValueKind::Text),
             value_with("volume", "Volume", ValueKind::Float, Value(1.0))},
            {exec("then")}};
  }
  NodePins operator()(const kinds::StopSound&) const { return {{exec("exec"), target()}, {exec("then")}}; }
  NodePins operator()(const kinds::EmitEvent& k) const {
    NodePins p{{exec("exec")}, {exec("then")}};
    if (k.payload) p.inputs.push_back(value("payload", "Payload", *k.payload));
    return p;
  }
  NodePins operator()(const kinds::RunScript& k) const {
    NodePins p{{exec("exec"), target()},
               {exec("then"), exec("failed", "Failed"), value("result", "Result", ValueKind::Text),
                value("error", "Error", ValueKind::Text)}};
    // Argument pins are numbered by position from 0: two arguments give arg0 and arg1. Removing an
    // argument from the middle shifts the later ids, so wires and literals stay with the position
    // and not with the argument.
    for (std::size_t i = 0; i < k.args.size(); ++i)
      p.inputs.push_back(value(fmt::format("arg{}", i), fmt::format("Arg {}", i), k.args[i]));
    return p;
  }
};

// Linear search that returns the first match. The pointer leads into the given vector and is valid
// only while that vector lives unchanged.
const Pin* find_pin(const std::vector<Pin>& pins, std::string_view id) {
  for (const Pin& p : pins) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

// The result points into this NodePins, so keep the object in a variable: calling input() on the
// temporary returned by node_pins leaves a dangling pointer once the statement ends.
const Pin* NodePins::input(std::string_view id) const { return find_pin(inputs, id); }
const Pin* NodePins::output(std::string_view id) const { return find_pin(outputs, id); }

NodePins node_pins(const NodeKind& kind, const GameData& data) {
  // The cast hands std::visit the plain variant that NodeKind derives from.
  return std::visit(PinsOf{data}, static_cast<const NodeKindVariant&>(kind));
}

NodePins resolved_node_pins(const NodeKind& kind, const GameData& data, const Graph& graph) {
  NodePins pins = node_pins(kind, data);
  const std::string* name = nullptr;
  // A kind holds one alternative, so at most one of these two tests sets the name. It points into
  // `kind` and is used only within this call.
  if (const auto* get = kind.get_if<kinds::GetVariable>()) name = &get->name;
  if (const auto* set = kind.get_if<kinds::SetVariable>()) name = &set->name;
  if (!name) return pins;
  // Stays Float when no variable has the name, so the pin of a node whose variable was deleted
  // still gets a type and a default.
  ValueType type = type_of(ValueKind::Float);
  for (const Variable& v : graph.variables) {
    if (v.name == *name) {
      type = zem_gamedata::value_type_of(v.default_value);
      // With duplicate names the first variable in the list decides.
      break;
    }
  }
  // Get has its "value" pin among the outputs and Set among the inputs, so both lists are
  // searched. For a Set node on a Bool variable, "value" becomes Bool while "exec" and "then" stay
  // as they are.
  for (auto* list : {&pins.inputs, &pins.outputs}) {
    for (Pin& p : *list) {
      if (p.id != "value") continue;
      p.value_type = type;
      // This is the default of the type, not the variable's own default_value.
      p.default_value = default_value(type);
    }
  }
  return pins;
}

// A value node has no exec pin on either side. GetPosition qualifies, with only target and
// position; OnStart does not, because of its "then" output. The unresolved pins are enough, since
// resolving changes value types and never adds or removes an exec pin.
bool is_value_node(const NodeKind& kind, const GameData& data) {
  NodePins pins = node_pins(kind, data);
  for (const auto* list : {&pins.inputs, &pins.outputs}) {
    for (const Pin& p : *list) {
      if (p.is_exec()) return false;
    }
  }
  return true;
}

std::string node_title(const NodeKind& kind, const GameData& data) {
  using Id = NodeKindId;
  // Each case dereferences get_if without a null check. That holds because id() is the variant
  // index cast to NodeKindId, so the enumeration and the variant must keep the same order.
  switch (kind.id()) {
    case Id::OnStart:
      return "On Start";
    case Id::OnInteract:
      return "On Interact";
    case Id::OnTriggerEnter:
      return "On Trigger Enter";
    case Id::OnTriggerExit:
      return "On Trigger Exit";
    case Id::OnTimer:
      return "On Timer";
    case Id::OnCustomEvent:
      return fmt::format("On Event: {}", kind.get_if<kinds::OnCustomEvent>()->event);
    case Id::GetSelf:
      return "Self";
    case Id::GetPosition:
      return "Get Position";
    case Id::SetPosition:
      return "Set Position";
    case Id::MoveOverTime:
      return "Move Over Time";
    case Id::SetRotation:
      return "Set Rotation";
    case Id::SetScale:
      return "Set Scale";
    case Id::SetTransform:
      return "Set Transform";
    case Id::SetVisible:
      return "Set Visible";
    case Id::SetTint:
      return "Set Tint";
    case Id::SetGravityScale:
      return "Set Gravity Scale";
    case Id::SetSceneGravity:
      return "Set Scene Gravity";
    case Id::ApplyImpulse:
      return "Apply Impulse";
    case Id::SetVelocity:
      return "Set Velocity";
    case Id::GetVelocity:
      return "Get Velocity";
    case Id::DatasetRow: {
      const auto* d = zem_gamedata::find_dataset(data, kind.get_if<kinds::DatasetRow>()->dataset);
      // Datasets and constants are titled by their current name in the game data, with a fixed
      // text when the id is no longer found. Variable, event and script titles use the name stored
      // in the node, so they need no lookup.
      return d ? d->name : "Missing dataset";
    }
    case Id::Constant: {
      const auto* c = zem_gamedata::find_constant(data, kind.get_if<kinds::Constant>()->constant);
      return c ? c->name : "Missing constant";
    }
    case Id::GetVariable:
      return fmt::format("Get {}", kind.get_if<kinds::GetVariable>()->name);
    case Id::SetVariable:
      return fmt::format("Set {}", kind.get_if<kinds::SetVariable>()->name);
    case Id::Compare:
      return fmt::format("Compare {}", label(kind.get_if<kinds::Compare>()->op));
    case Id::Branch:
      return "Branch";
    case Id::Sequence:
      return "Sequence";
    case Id::Delay:
      return "Delay";
    case Id::Math:
      return fmt::format("Math {}", label(kind.get_if<kinds::Math>()->op));
    case Id::Logic:
      // Logic operators have no label() overload, so the stored name serves as the title.
      return std::string(stored_name(kind.get_if<kinds::Logic>()->op));
    case Id::Convert:
      return std::string(label(kind.get_if<kinds::Convert>()->conversion));
    case Id::MakeVector3:
      return "Make Vector3";
    case Id::BreakVector3:
      return "Break Vector3";
    case Id::GetScriptField:
      return fmt::format("Get {}", kind.get_if<kinds::GetScriptField>()->field);
    case Id::SetScriptField:
      return fmt::format("Set {}", kind.get_if<kinds::SetScriptField>()->field);
    case Id::PlaySound:
      return "Play Sound";
    case Id::StopSound:
      return "Stop Sound";
    case Id::EmitEvent:
      return fmt::format("Emit Event: {}", kind.get_if<kinds::EmitEvent>()->event);
    case Id::RunScript:
      break;
  }
  return fmt::format("Run Script: {}", kind.get_if<kinds::RunScript>()->function);
}

// Each entry is a complete kind with its settings filled in. The order is a fixed group of 20,
// then datasets, constants and variables, then a fixed group of 15. Two datasets, one constant and
// three variables give 20 + 2 + 1 + 6 + 15 = 44 entries. Script field nodes are not among them;
// script_field_pins supplies those.
std::vector<NodeKind> node_picker_entries(const GameData& data, const Graph& graph) {
  std::vector<NodeKind> out = {kinds::OnStart{},
                               kinds::OnInteract{},
                               kinds::OnTriggerEnter{},
                               kinds::OnTriggerExit{},
                               kinds::OnTimer{},
                               kinds::OnCustomEvent{"MyEvent", std::nullopt},
                               kinds::GetSelf{},
                               kinds::GetPosition{Space::World},
                               kinds::SetPosition{Space::World},
                               kinds::MoveOverTime{},
                               kinds::SetRotation{Space::World},
                               kinds::SetScale{},
                               kinds::SetTransform{Space::World},
                               kinds::SetVisible{},
                               kinds::SetTint{},
                               kinds::SetGravityScale{},
                               kinds::SetSceneGravity{},
                               kinds::ApplyImpulse{},
                               kinds::SetVelocity{},
                               kinds::GetVelocity{}};
  for (const auto& d : data.datasets) {
    std::optional<std::string> row;
    // Presets the first row. The check is needed because front() on an empty vector is undefined;
    // an empty dataset leaves the row unset, and the node then reads its "row" input.
    if (!d.rows.empty()) row = d.rows.front().id;
    out.push_back(kinds::DatasetRow{d.id, std::move(row)});
  }
  for (const auto& c : data.constants) out.push_back(kinds::Constant{c.id});
  // Each variable gives two neighbouring entries, Get before Set.
  for (const auto& v : graph.variables) {
    out.push_back(kinds::GetVariable{v.name});
    out.push_back(kinds::SetVariable{v.name});
  }
  // The element type is NodeKind so that the different settings structs can share one array and be
  // appended in one go.
  const NodeKind fixed[] = {kinds::Compare{CompareOp::Greater, NumberKind::Float},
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
  out.insert(out.end(), std::begin(fixed), std::end(fixed));
  return out;
}

// Returns node kinds, not pins, in the order of the fields. An editable FLOAT field gives a Get
// and a Set node, an INTEGER field that is not editable gives only a Get.
std::vector<NodeKind> script_field_pins(const std::vector<DeclaredField>& fields) {
  std::vector<NodeKind> out;
  for (const DeclaredField& f : fields) {
    std::optional<ValueKind> kind;
    if (f.type_name == "BOOL")
      kind = ValueKind::Bool;
    else if (f.type_name == "INTEGER")
      kind = ValueKind::Int;
    else if (f.type_name == "FLOAT")
      kind = ValueKind::Float;
    else if (f.type_name == "STRING")
      kind = ValueKind::Text;
    else if (f.type_name == "VECTOR")
      kind = ValueKind::Vector3;
    // Type names must match exactly, capitals included; a field of any other type is left out
    // without an error.
    if (!kind) continue;
    out.push_back(kinds::GetScriptField{f.name, type_of(*kind)});
    if (f.editable) out.push_back(kinds::SetScriptField{f.name, type_of(*kind)});
  }
  return out;
}

}  // namespace zem_diagram
