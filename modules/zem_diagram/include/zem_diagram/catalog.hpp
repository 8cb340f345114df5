// The node catalog: the pins of every node kind, node titles, which nodes
// are pure value nodes, what the add-node picker offers and the script-field
// nodes a script offers. Nothing here fails: names the project no longer has
// fall back (no outputs, a Float pin, "Missing dataset").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zem_diagram/graph.hpp"
#include "zem_diagram/node_kind.hpp"
#include "zem_gamedata/gamedata.hpp"

namespace zem_diagram {

using zem_gamedata::GameData;

// One connection point. No value_type marks an execution pin.
struct Pin {
  std::string id;                       // names the pin in wires and literal inputs
  std::string label;                    // empty for the plain "exec" and "then"
  std::optional<ValueType> value_type;  // none: execution pin
  std::optional<Value> default_value;   // for an unwired input without literal
  bool is_exec() const { return !value_type.has_value(); }
  friend bool operator==(const Pin&, const Pin&) = default;
};

struct NodePins {
  std::vector<Pin> inputs;
  std::vector<Pin> outputs;
  // The pin with that id, or nullptr.
  const Pin* input(std::string_view id) const;
  const Pin* output(std::string_view id) const;
  friend bool operator==(const NodePins&, const NodePins&) = default;
};

// One declared field of a script file, as the script host lists them.
struct DeclaredField {
  std::string name;
  std::string type_name;  // as written: "BOOL", "INTEGER", "FLOAT", "STRING", "VECTOR", ...
  bool editable = false;  // EDIT; false for PUBLIC (read-only)
};

// The catalog pins of a kind; DatasetRow and Constant consult the game data.
NodePins node_pins(const NodeKind& kind, const GameData& data);

// node_pins, then the "value" pins of GetVariable and SetVariable retyped to
// the named variable's type (Float when the graph has no such variable).
NodePins resolved_node_pins(const NodeKind& kind, const GameData& data, const Graph& graph);

// True when no pin of node_pins is an execution pin.
bool is_value_node(const NodeKind& kind, const GameData& data);

// The title shown on the canvas ("On Start", "Compare ≥", "Get health").
std::string node_title(const NodeKind& kind, const GameData& data);

// What the add-node picker offers, in order (script fields not included).
std::vector<NodeKind> node_picker_entries(const GameData& data, const Graph& graph);

// GetScriptField (and SetScriptField for editable fields) per declared field
// of a known type, in declaration order.
std::vector<NodeKind> script_field_pins(const std::vector<DeclaredField>& fields);

}  // namespace zem_diagram
