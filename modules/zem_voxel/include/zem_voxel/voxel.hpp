// The voxel module's state and systems: the "voxel_world" and
// "voxel_player" settings blocks of scene objects, the running world built
// from the first active source object, kept while its settings stay the
// same and released when it goes or when a frame passes without the game
// running.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_json/value.hpp"
#include "zem_voxel/backdrop.hpp"
#include "zem_voxel/player.hpp"
#include "zem_voxel/world.hpp"

namespace zem_core {
class App;
}

namespace zem_voxel {

inline constexpr std::string_view kWorldKey = "voxel_world";
inline constexpr std::string_view kPlayerKey = "voxel_player";

struct VoxelWorldSettings {
  std::uint32_t seed = 1337;
  float haven_radius = 56.0f;
  std::uint32_t asteroids = 64;
  float field_radius = 240.0f;
  std::int32_t view_distance = 9;
  std::uint32_t stars = 700;
  bool backdrop = true;
  std::optional<glm::vec3> spawn;  // blocks, relative to the world origin
  friend bool operator==(const VoxelWorldSettings&, const VoxelWorldSettings&) = default;
};

// The source object's translation when its world was created.
struct WorldOrigin {
  static constexpr std::string_view kTypeName = "zem_voxel::WorldOrigin";
  glm::vec3 value{0.0f};
};

struct VoxelRuntime {
  VoxelWorld world;
  std::optional<VoxelPlayer> player;
  zem_ecs::Entity source;
  VoxelWorldSettings settings;
  std::optional<Backdrop> backdrop;
  float fall_limit = 0.0f;  // blocks relative to the origin
};

struct VoxelState {
  static constexpr std::string_view kTypeName = "zem_voxel::VoxelState";
  std::optional<VoxelRuntime> runtime;
  bool ran_since_stop = false;
};

// None when the value is not an object; bad keys fall back to defaults and
// out-of-range numbers are clamped.
std::optional<VoxelWorldSettings> read_voxel_world_settings(const zem_json::Value& value);
VoxelPlayerSettings read_voxel_player_settings(const zem_json::Value& value);

// The first object (ExtraData and Transform, ascending entity order) that is
// active, has its "voxel_world" feature on and a readable block.
std::optional<std::pair<zem_ecs::Entity, VoxelWorldSettings>> find_voxel_world_source(const zem_ecs::World& world);
// The first object with a "voxel_player" block.
std::optional<std::pair<zem_ecs::Entity, VoxelPlayerSettings>> find_voxel_player(const zem_ecs::World& world);

// Inserts VoxelState and registers voxel_world (Update, play only) and
// voxel_stop (Last, always).
void install_voxel(zem_core::App& app);
void voxel_world(zem_ecs::World& world);
void voxel_stop(zem_ecs::World& world);
// Releases a running world (the editor calls it when it resets the scene).
void clear_voxel_world(zem_ecs::World& world);
void release_voxel_runtime(zem_ecs::World& world, VoxelRuntime& runtime);

// Builds a runtime from a source object with `workers` chunk threads.
VoxelRuntime create_voxel_runtime(zem_ecs::World& world, zem_ecs::Entity source, const VoxelWorldSettings& settings,
                                  std::size_t workers);

}  // namespace zem_voxel
