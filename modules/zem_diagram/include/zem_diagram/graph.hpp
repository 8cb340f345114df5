// A diagram document in memory: Graph with its nodes, wires and variables,
// plain values that own everything inside them. Literal values and value
// types are those of the game data (zem_gamedata::Value, ValueType).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "zem_base/error.hpp"
#include "zem_diagram/node_kind.hpp"
#include "zem_gamedata/value.hpp"
#include "zem_json/codec.hpp"

namespace zem_diagram {

// How the document's fields are read and written (private to this module:
// read and write documents through read_diagram_json and write_diagram_json).
namespace forms {
struct KindForm;
struct Vec2Form;
struct ValueForm;
struct TargetForm;
struct ScopeForm;
}  // namespace forms

using zem_gamedata::TransformValue;
using zem_gamedata::Value;

// The object a node acts on: the one running the diagram (the default) or
// one picked in the editor, stored as its name path "Root/Child/Leaf".
struct SelfObject {
  friend bool operator==(const SelfObject&, const SelfObject&) = default;
};
struct Picked {
  std::string path;
  friend bool operator==(const Picked&, const Picked&) = default;
};
struct NodeTarget : std::variant<SelfObject, Picked> {
  using variant::variant;
  // The picked path, or nullptr for SelfObject.
  const std::string* picked_path() const { return std::get_if<Picked>(this) ? &std::get<Picked>(*this).path : nullptr; }
  friend bool operator==(const NodeTarget&, const NodeTarget&) = default;
};

struct Node {
  std::uint32_t id = 0;
  NodeKind kind;
  glm::vec2 pos{0.0f, 0.0f};  // place on the canvas
  // Literal values of value inputs by pin id, in ascending byte order; used
  // when no wire feeds the input.
  std::map<std::string, Value, std::less<>> inputs;
  NodeTarget target;
  friend bool operator==(const Node&, const Node&) = default;

  static constexpr std::string_view kRecordName = "Node";
  // Keys the format does not know are skipped (their nesting still counts).
  static bool read_unknown(zem_json::Reader& r, Node& out, std::string key);
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Node::id, zem_json::kRequired),
                 zem_json::field_via<forms::KindForm>("kind", &Node::kind, zem_json::kRequired),
                 zem_json::field_via<forms::Vec2Form>("pos", &Node::pos),
                 zem_json::field_via<zem_json::MapCodec<Value, forms::ValueForm>>("inputs", &Node::inputs),
                 zem_json::field_via<forms::TargetForm>("target", &Node::target)};
};

// One end of a wire: a node id and a pin id of that node's kind.
struct PinRef {
  std::uint32_t node = 0;
  std::string pin;
  friend bool operator==(const PinRef&, const PinRef&) = default;

  static constexpr std::string_view kRecordName = "PinRef";
  // Keys the format does not know are skipped (their nesting still counts).
  static bool read_unknown(zem_json::Reader& r, PinRef& out, std::string key);
  static constexpr auto kFields = std::tuple{zem_json::field("node", &PinRef::node, zem_json::kRequired),
                                             zem_json::field("pin", &PinRef::pin, zem_json::kRequired)};
};

// A wire from an output pin to an input pin.
struct Link {
  PinRef from;
  PinRef to;
  friend bool operator==(const Link&, const Link&) = default;

  static constexpr std::string_view kRecordName = "Link";
  // Keys the format does not know are skipped (their nesting still counts).
  static bool read_unknown(zem_json::Reader& r, Link& out, std::string key);
  static constexpr auto kFields = std::tuple{zem_json::field("from", &Link::from, zem_json::kRequired),
                                             zem_json::field("to", &Link::to, zem_json::kRequired)};
};

// Object: each running object keeps its own value; Scene: one per scene.
enum class VariableScope : std::uint8_t { Object, Scene };

struct Variable {
  std::string name;
  VariableScope scope = VariableScope::Object;
  Value default_value;  // stored as "default": the value at game start
  friend bool operator==(const Variable&, const Variable&) = default;

  static constexpr std::string_view kRecordName = "Variable";
  // Keys the format does not know are skipped (their nesting still counts).
  static bool read_unknown(zem_json::Reader& r, Variable& out, std::string key);
  static constexpr auto kFields =
      std::tuple{zem_json::field("name", &Variable::name, zem_json::kRequired),
                 zem_json::field_via<forms::ScopeForm>("scope", &Variable::scope, zem_json::kRequired),
                 zem_json::field_via<forms::ValueForm>("default", &Variable::default_value, zem_json::kRequired)};
};

// One .zdiagram document. Graph{} is what "{}" reads as (version 1).
struct Graph {
  std::uint32_t version = 1;  // carried unchanged; the editor starts new documents at 0
  std::vector<Node> nodes;    // document order
  std::vector<Link> links;    // oldest first
  std::vector<Variable> variables;
  std::uint32_t next_id = 0;  // highest node id handed out so far
  friend bool operator==(const Graph&, const Graph&) = default;

  static constexpr std::string_view kRecordName = "Graph";
  // Keys the format does not know are skipped (their nesting still counts).
  static bool read_unknown(zem_json::Reader& r, Graph& out, std::string key);
  static constexpr auto kFields =
      std::tuple{zem_json::field("version", &Graph::version), zem_json::field("nodes", &Graph::nodes),
                 zem_json::field("links", &Graph::links), zem_json::field("variables", &Graph::variables),
                 zem_json::field("next_id", &Graph::next_id)};
};

// Lays a wire: with `flow` the wire replaces every wire leaving `from`,
// otherwise every wire entering `to`; the new wire goes last. Checks nothing
// else.
void connect_pins(Graph& graph, PinRef from, PinRef to, bool flow);

// Hands out a new node id: one above both next_id and every id in use, and
// records it in next_id. Fails when the id space is used up (ids never wrap).
zem::Result<std::uint32_t> new_node_id(Graph& graph);

// Appends a node of that kind with a new id; returns the id.
zem::Result<std::uint32_t> add_node(Graph& graph, NodeKind kind, glm::vec2 pos);

// The first node with that id, or nullptr.
const Node* find_node(const Graph& graph, std::uint32_t id);
Node* find_node(Graph& graph, std::uint32_t id);

// True when every float inside the value is finite (JSON has no NaN).
bool is_finite(const Value& value);

// Setting values: non-finite floats are refused so that every document
// written reads back.
zem::Result<void> set_input(Node& node, std::string_view pin, Value value);
zem::Result<void> set_default(Variable& variable, Value value);
zem::Result<void> set_pos(Node& node, glm::vec2 pos);

// The document text: pretty JSON, two spaces per level, keys in field
// order, ending with a line feed. Never fails.
std::string write_diagram_json(const Graph& graph);

// Reads a document (object or array form), strictly; the error message ends
// with " at line {} column {}".
zem::Result<Graph> read_diagram_json(std::string_view text);

}  // namespace zem_diagram
