// Small pieces the runtime's files share: value conversions between the
// diagram, the script bridge and the entity store, and world positions.
#pragma once

#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "zem_diagram/exec.hpp"
#include "zem_gamesys/resources.hpp"

namespace zem_diagram::exec::detail {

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
