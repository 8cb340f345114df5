/*
 * Edits a diagram graph in memory while keeping the rules its stored form depends on. Nodes get an
 * id above every id in use, and wires replace the ones they would conflict with. Values and
 * positions go through finite-number checks before they are stored, so a refused edit leaves its
 * target as it was. Failures come back as results with a message, while lookups return a null
 * pointer when no node has the id.
 */
#include "zem_diagram/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zem_diagram {

// With flow set, a new wire from a pin drops the old wires leaving that pin, but many may enter
// the same target. Without it the rule is reversed: one output may feed many inputs, and an input
// keeps only its newest wire.
void connect_pins(Graph& graph, PinRef from, PinRef to, bool flow) {
  // A flow output leads to one place only; a value input takes one wire.
  std::erase_if(graph.links, [&](const Link& l) { return flow ? l.from == from : l.to == to; });
  // The pins are moved only now, because the erase above still compares against them.
  graph.links.push_back(Link{std::move(from), std::move(to)});
}

// Takes the larger of next_id and the highest id present, then adds one: next_id 4 with a node 9
// gives 10. Scanning the nodes guards against a next_id that lags behind them. At the 32-bit
// maximum it fails before the addition could wrap to 0.
zem::Result<std::uint32_t> new_node_id(Graph& graph) {
  std::uint32_t highest = graph.next_id;
  for (const Node& n : graph.nodes) highest = std::max(highest, n.id);
  if (highest == std::numeric_limits<std::uint32_t>::max()) {
    return zem::fail("the diagram has used up its node ids ({} is the highest)", highest);
  }
  graph.next_id = highest + 1;
  return graph.next_id;
}

zem::Result<std::uint32_t> add_node(Graph& graph, NodeKind kind, glm::vec2 pos) {
  // Checked before an id is taken, so a refused position does not use one up.
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return zem::fail("a node position must be a finite number");
  auto id = new_node_id(graph);
  if (!id) return id;
  Node node;
  node.id = *id;
  node.kind = std::move(kind);
  node.pos = pos;
  graph.nodes.push_back(std::move(node));
  return *id;
}

const Node* find_node(const Graph& graph, std::uint32_t id) {
  for (const Node& n : graph.nodes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

Node* find_node(Graph& graph, std::uint32_t id) {
  // Casting const away is valid here because the graph passed in is itself not const.
  return const_cast<Node*>(find_node(static_cast<const Graph&>(graph), id));
}

namespace {

template <int N>
bool finite_vec(const glm::vec<N, float, glm::defaultp>& v) {
  for (int i = 0; i < N; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

bool is_finite(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Float:
      return std::isfinite(std::get<double>(value));
    case ValueKind::Color:
      return finite_vec(std::get<glm::vec4>(value));
    case ValueKind::Vector2:
      return finite_vec(std::get<glm::vec2>(value));
    case ValueKind::Vector3:
      return finite_vec(std::get<glm::vec3>(value));
    case ValueKind::Transform: {
      const auto& t = std::get<TransformValue>(value);
      return finite_vec(t.position) && finite_vec(t.rotation) && finite_vec(t.scale);
    }
    // The remaining kinds hold no floating-point numbers, so there is nothing to check. A new kind
    // with floats needs its own case, or it would pass unchecked.
    default:
      return true;
  }
}

zem::Result<void> set_input(Node& node, std::string_view pin, Value value) {
  if (!is_finite(value)) return zem::fail("the value of {} must be a finite number", pin);
  // Replaces an earlier value for the same pin instead of keeping it.
  node.inputs.insert_or_assign(std::string(pin), std::move(value));
  return {};
}

zem::Result<void> set_default(Variable& variable, Value value) {
  if (!is_finite(value)) return zem::fail("the default of {} must be a finite number", variable.name);
  variable.default_value = std::move(value);
  return {};
}

zem::Result<void> set_pos(Node& node, glm::vec2 pos) {
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return zem::fail("a node position must be a finite number");
  node.pos = pos;
  return {};
}

}  // namespace zem_diagram
