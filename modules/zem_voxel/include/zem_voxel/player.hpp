// The jetpack player: a first-person body that walks, jumps, flies with a
// jetpack or in free flight, mines blocks by holding the mining input on
// them and places blocks from a nine-slot hotbar, with a heads-up display
// of view-space cubes hung below the player's object.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_input/input.hpp"
#include "zem_voxel/world.hpp"

namespace zem_voxel {

struct VoxelPlayerSettings {
  float sensitivity = 0.0022f;  // radians per unit of mouse motion
  float reach = 6.0f;           // blocks
  float walk_speed = 4.8f;      // blocks per second
  float gravity = 13.0f;        // blocks per second squared
  float jump_speed = 7.2f;      // blocks per second
  bool jetpack = true;
  friend bool operator==(const VoxelPlayerSettings&, const VoxelPlayerSettings&) = default;
};

// Slot -> block id of the hotbar.
inline constexpr std::array<BlockId, 9> kHotbar = {block::kRegolith,    block::kBasalt,   block::kIce,
                                                   block::kHullPlate,   block::kDarkHull, block::kLamp,
                                                   block::kVoidCrystal, block::kStarMoss, block::kGlowcap};
// The hotbar slot showing a kind, if any.
std::optional<std::uint32_t> hotbar_slot_of(BlockId id);

inline constexpr float kEyeHeight = 1.62f;
inline constexpr float kBodyHalfWidth = 0.3f;
inline constexpr float kBodyHeight = 1.8f;
inline constexpr float kFuelCapacity = 2.6f;

struct Debris {
  zem_ecs::Entity entity;
  glm::vec3 velocity{0.0f};
  float life = 0.0f;  // seconds left
};

struct VoxelPlayer {
  std::vector<Debris> debris;
  VoxelPlayerSettings settings;
  zem_ecs::Entity entity;  // the view: its Transform is rewritten every frame
  std::uint32_t selected_slot = 0;
  std::uint32_t mining = 0;
  BlockCoord mining_block{0};
  float mining_progress = 0.0f;
  std::uint32_t hud_spawned = 0;
  std::array<zem_ecs::Entity, 2> crosshair{};
  std::array<zem_ecs::Entity, 9> slots{};
  std::array<zem_ecs::Entity, 9> slot_blocks{};
  zem_ecs::Entity fuel_gauge;
  zem_ecs::Entity held_block;
  zem_ecs::Entity highlight;
  glm::vec3 position{0.0f};  // feet centre, relative to the world origin
  glm::vec3 velocity{0.0f};
  float yaw = 0.0f;
  float pitch = 0.0f;
  float fuel = kFuelCapacity;
  float air_time = 1.0f;
  float action_cooldown = 0.0f;
  float swing = 0.0f;
  glm::vec3 spawn_point{0.0f};
  bool grounded = false;
  bool flying = false;
};

// A player at the spawn point with full fuel.
VoxelPlayer new_voxel_player(zem_ecs::Entity entity, const VoxelPlayerSettings& settings, const glm::vec3& spawn,
                             float yaw, float pitch);

// One frame of the player: display, input, motion with collision, the view
// ray, mining and placing, the view and display objects, debris.
void update_player(VoxelPlayer& player, zem_ecs::World& world, VoxelWorld& voxels, float dt, float fall_limit);
// Despawns the 23 display objects and every debris object.
void despawn_player_objects(VoxelPlayer& player, zem_ecs::World& world);
// One move along one axis (0 x, 1 y, 2 z) with collision against blocks;
// blocks of chunks not generated yet count as solid.
void move_axis(VoxelPlayer& player, const VoxelWorld& voxels, int axis, float delta);
// Spawns a display object with the identity transform, its Model and
// ShadowCaster, as the parent's last child when one is given.
zem_ecs::Entity spawn_hud_object(const zem_gamesys::shadow::ShadowCaster& caster, zem_ecs::World& world,
                                 std::string_view name, std::optional<zem_ecs::Entity> parent,
                                 const zem_gamesys::Model& model);
bool digit_key_pressed(const zem_input::Input& input, int n);
// Ages, moves, shrinks and spins the debris; despawns what has run out.
void update_debris(VoxelPlayer& player, zem_ecs::World& world, float dt, float gravity);
// Eight debris pieces of a broken block of kind `id`.
void spawn_debris(VoxelPlayer& player, zem_ecs::World& world, BlockCoord block, BlockId id);

}  // namespace zem_voxel
