// Grass of the built-in shader Circuit. An object whose ExtraData holds
// "grass" gets, while the game plays, a child "Grass (runtime)" marked with
// GrassController and holding the grass: a grass field script, TerrainGrass
// over its Terrain, or clumps scattered over its Model. The grass is rebuilt
// when the request or the object's shape changes and torn down in the first
// tick that `shader_grass` does not run (play stopped or paused).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "zem_ecs/world.hpp"
#include "zem_engine/shader_circuit.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_core {
class App;
}

namespace zem_engine::grass {

using zem_ecs::Entity;
using zem_ecs::World;

inline constexpr std::string_view kRuntimeName = "Grass (runtime)";
inline constexpr std::string_view kClumpFabPath = "circuits/zem.shader/grass/GrassClump.zfab";
inline constexpr std::string_view kTerrainShaderPath = "circuits/zem.shader/grass/grass.spv";
inline constexpr std::string_view kFieldScriptCompiled = "circuits/zem.shader/grass/GrassField.zx";
inline constexpr std::string_view kFieldScriptSource = "circuits/zem.shader/grass/GrassField.x";
inline constexpr std::string_view kWindScriptCompiled = "circuits/zem.shader/grass/GrassWind.zx";
inline constexpr std::string_view kWindScriptSource = "circuits/zem.shader/grass/GrassWind.x";

// Marks a "Grass (runtime)" entity: the only entities this feature despawns,
// and nothing at or under one is ever given grass itself.
struct GrassController {
  static constexpr std::string_view kTypeName = "zem_engine::grass::GrassController";
};

// |c0|², |c1|², |c2|², c0·c1, c0·c2, c1·c2 of the world matrix's first three
// columns: changes with scale and shear, not with moving or turning.
using ShapeKey = std::array<float, 6>;

struct FieldShape {
  friend bool operator==(const FieldShape&, const FieldShape&) = default;
};
struct TerrainShape {
  std::uint64_t terrain_hash = 0;
  ShapeKey shape_key{};
  friend bool operator==(const TerrainShape&, const TerrainShape&) = default;
};
struct ModelShape {
  zem_gamesys::MeshKind mesh = zem_gamesys::MeshKind::Cube;
  std::string mesh_asset;
  ShapeKey shape_key{};
  friend bool operator==(const ModelShape&, const ModelShape&) = default;
};
using GrassShape = std::variant<FieldShape, TerrainShape, ModelShape>;

// One object's request after defaults and clamps, and what it grows on.
struct GrassParams {
  std::uint64_t rows = 8;     // 1 .. 16
  std::uint64_t columns = 8;  // 1 .. 16
  double spacing = 0.8;       // 0.1 .. 10
  double length = 1.0;        // 0.1 .. 5
  GrassShape shape;
  friend bool operator==(const GrassParams&, const GrassParams&) = default;
};

struct GrassEntry {
  Entity runtime;  // the "Grass (runtime)" child
  GrassParams params;
};

struct GrassState {
  static constexpr std::string_view kTypeName = "zem_engine::grass::GrassState";
  std::unordered_map<Entity, GrassEntry> entries;  // by grass object
  Availability available = Availability::Undecided;
  bool ran = false;  // shader_grass ran since the last shader_grass_stop
};

// Inserts an empty GrassState and registers "shader_grass" (PreUpdate, play
// only) and "shader_grass_stop" (Last, always).
void install_grass(zem_core::App& app);

// The body of "shader_grass": builds, keeps and drops each object's grass.
void grass_system(World& world);
// The body of "shader_grass_stop": clears `ran`, or tears everything down
// when shader_grass did not run since the last call.
void shader_grass_stop(World& world);
// Despawns every live "Grass (runtime)" entity of the state and puts a fresh
// GrassState into the World.
void grass_teardown(World& world, GrassState state);
// The same with the World's own GrassState (nothing when it has none): the
// editor's reset of its world calls this.
void grass_teardown(World& world);

// The request of one object: none when it is not active in the hierarchy,
// its "grass" feature is off, it has no ExtraData "grass" object, or it is
// or lies under a GrassController.
std::optional<GrassParams> read_grass_params(const World& world, Entity entity);

// Equal kinds with equal terrain hash or mesh, and shape keys equal within
// 0.0001 relative (NaN never equal).
bool params_nearly_equal(const GrassShape& a, const GrassShape& b);

}  // namespace zem_engine::grass
