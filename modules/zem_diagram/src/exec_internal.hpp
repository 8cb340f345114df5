// Helpers the runtime's files share: value conversions between the
// diagram, the script bridge and the entity store, and world positions.
#pragma once

#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "zem_diagram/catalog.hpp"
#include "zem_diagram/exec.hpp"
#include "zem_gamesys/resources.hpp"

namespace zem_diagram::exec {

struct GraphIndex {
  const Graph* graph = nullptr;
  std::unordered_map<std::uint32_t, std::size_t> nodes;  // id -> position of the first node with it
  // Links leaving an output pin, in link order; the first link entering an input pin.
  std::unordered_map<PinKey, std::vector<std::size_t>, PinKeyHash> from;
  std::unordered_map<PinKey, std::size_t, PinKeyHash> into;
  // Resolved pins by node position; none for the kinds whose pins follow
  // the game data, which can change between frames.
  std::vector<std::optional<NodePins>> pins;
  std::vector<bool> value_node;  // by node position: no execution pin at all
};

}  // namespace zem_diagram::exec

namespace zem_diagram::exec::detail {

// The instance's index, built now when missing or made for another graph.
const GraphIndex& graph_index(DiagramInstance& instance);
const Node* indexed_node(const GraphIndex& index, std::uint32_t id);
const Link* first_link_into(const GraphIndex& index, std::uint32_t node, std::string_view pin);
// resolved_node_pins, from the index where it holds them, else made in `scratch`.
const NodePins& pins_of(const GraphIndex& index, const Node& node, const GameData& data, NodePins& scratch);
bool is_indexed_value_node(const GraphIndex& index, const Node& node);

using zem_gamesys::bridge::BridgeValue;

inline std::uint64_t entity_bits(Entity e) { return (std::uint64_t{e.generation} << 32) | e.index; }
inline Entity entity_from_bits(std::uint64_t bits) {
  return Entity{static_cast<std::uint32_t>(bits & 0xffffffffu), static_cast<std::uint32_t>(bits >> 32)};
}
inline Value entity_value(std::optional<Entity> e) {
  return e ? Value(zem_gamedata::EntityBits(entity_bits(*e))) : Value(zem_gamedata::EntityBits());
}

// A Float as is, an Int converted, anything else 0.
double number_of(const Value& value);
// The Vector3, or zero for another kind.
glm::vec3 vector_of(const Value& value);
// True only for a Bool holding true.
bool is_true(const Value& value);

// Kind for kind; none for Vector2, Transform and Row.
std::optional<BridgeValue> to_bridge(const Value& value);
Value from_bridge(const BridgeValue& value);

// Translation of the GlobalTransform; zero without one.
glm::vec3 world_position(const World& world, Entity entity);

// The node's title for messages ("On Start", "Compare ≥").
std::string title_of(const Node& node, const GameData& data);

}  // namespace zem_diagram::exec::detail
