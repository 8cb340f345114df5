// Water of the built-in shader Circuit: while the game plays, an object
// whose ExtraData holds "water" carries a Water component filled from that
// request; the component goes again when the request goes or play stops.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_engine/shader_circuit.hpp"
#include "zem_render/render_inputs.hpp"

namespace zem_core {
class App;
}

namespace zem_engine::water {

using zem_ecs::Entity;
using zem_ecs::World;

struct WaterState {
  static constexpr std::string_view kTypeName = "zem_engine::water::WaterState";
  std::unordered_set<Entity> entities;  // given Water in the last tick
  Availability available = Availability::Undecided;
  bool ran = false;  // shader_water ran since the last shader_water_stop
};

// Inserts an empty WaterState and registers "shader_water" (PreUpdate, play
// only) and "shader_water_stop" (Last, always).
void install_water(zem_core::App& app);

// The body of "shader_water".
void water_system(World& world);
// The body of "shader_water_stop".
void shader_water_stop(World& world);
// Removes every Water this feature gave and puts a fresh WaterState into
// the World; nothing without a WaterState. The editor's reset calls it.
void water_stop(World& world);

// "#RRGGBB" (either case) as red, green, blue in 0 .. 1; none otherwise.
std::optional<glm::vec3> parse_hex_color(std::string_view text);

// The object's request with defaults and clamps; none without ExtraData or
// when "water" is not an object.
std::optional<zem_render::Water> read_water_params(const World& world, Entity entity);

}  // namespace zem_engine::water
