// The jetpack player over a hand-made floor: jumping and the jetpack,
// falling, collision, mining, placing, slots and the display.
#include <gtest/gtest.h>

#include <cmath>

#include "world_fixture.hpp"
#include "zem_core/time.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_voxel/player.hpp"
#include "zem_voxel/voxel.hpp"

namespace zem_voxel {
namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kNoFall = -1e9f;

// A Basalt floor at y = 0 over chunks x, z in -1..1, with empty chunks
// above and below it loaded (y -3..1), so everything there is known.
struct Floor {
  zem_ecs::World world;
  VoxelWorld voxels;
  zem_ecs::Entity body;
  VoxelPlayer player;

  Floor() {
    voxels = new_voxel_world(testing::small_gen(), 2, {}, 0);
    voxels.min_chunk = ChunkCoord(-3);
    voxels.max_chunk = ChunkCoord(3);
    for (int z = -1; z <= 1; ++z)
      for (int y = -3; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
          BlockArrayPtr blocks;
          if (y == 0) {
            blocks = new_block_array();
            for (int lz = 0; lz < 16; ++lz)
              for (int lx = 0; lx < 16; ++lx) (*blocks)[block_index(lx, 0, lz)] = block::kBasalt;
          }
          insert_chunk(voxels, {x, y, z}, std::move(blocks));
        }
    world.insert_resource(zem_input::Input{});
    body = zem_scene::spawn_named(world, "Player", zem_scene::Transform{});
    player = new_voxel_player(body, VoxelPlayerSettings{}, {0.5f, 1.0f, 0.5f}, 0.0f, 0.0f);
  }
  zem_input::Input& input() { return *world.resource_mut<zem_input::Input>(); }
  void press(std::string_view key) { zem_input::key_pressed_event(input(), key); }
  void release(std::string_view key) { zem_input::key_released_event(input(), key); }
  void frame(float dt = kFrame, float fall_limit = kNoFall) {
    update_player(player, world, voxels, dt, fall_limit);
    zem_input::input_end_frame(input());
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
};

TEST(PlayerMotion, JumpThenJetpackAfterAQuarterSecondThenRefuel) {
  Floor f;
  f.frames(5);
  ASSERT_TRUE(f.player.grounded);
  EXPECT_NEAR(f.player.position.y, 1.0f, 0.002f);
  f.press("space");
  f.frame();
  EXPECT_GT(f.player.position.y, 1.05f);
  EXPECT_EQ(f.player.fuel, kFuelCapacity);
  // Holding: no thrust until air_time passes 0.22 s.
  f.frames(12);
  EXPECT_EQ(f.player.fuel, kFuelCapacity);
  f.frames(30);
  EXPECT_LT(f.player.fuel, kFuelCapacity - 0.4f);
  EXPECT_GT(f.player.velocity.y, 0.0f);
  f.release("space");
  for (int i = 0; i < 600 && !f.player.grounded; ++i) f.frame();
  ASSERT_TRUE(f.player.grounded);
  const float landed = f.player.fuel;
  f.frames(30);
  EXPECT_NEAR(f.player.fuel, std::min(landed + 1.1f * 30 * kFrame, kFuelCapacity), 1e-3f);
}

TEST(PlayerMotion, LongFramesAreCutAndFallingIsCapped) {
  Floor f;
  f.player.position = {0.5f, -20.0f, 0.5f};  // in the empty chunks below the floor
  f.frame(0.5f);
  EXPECT_NEAR(f.player.velocity.y, -13.0f * 0.05f, 1e-5f);
  for (int i = 0; i < 200; ++i) {
    f.player.position = {0.5f, -20.0f, 0.5f};  // keep falling in place
    f.frame();
  }
  EXPECT_EQ(f.player.velocity.y, -40.0f);
}

TEST(PlayerMotion, FallLimitAndRespawnKey) {
  Floor f;
  f.player.position = {0.5f, -30.0f, 0.5f};
  f.frame(kFrame, -25.0f);
  EXPECT_NEAR(f.player.position.y, 1.0f, 0.01f);
  f.player.position = {5.5f, 1.0f, 5.5f};
  f.press("r");
  f.frame();
  EXPECT_NEAR(f.player.position.x, 0.5f, 1e-5f);
}

TEST(PlayerMotion, FastMovesStopAtWallsAndUngeneratedChunks) {
  Floor f;
  ASSERT_TRUE(set_block(f.voxels, {5, 1, 0}, block::kBasalt));
  ASSERT_TRUE(set_block(f.voxels, {5, 2, 0}, block::kBasalt));
  f.player.flying = true;
  f.player.settings.walk_speed = 40.0f;  // flying: 88 blocks per second, over 4 blocks a frame
  f.press("d");
  for (int i = 0; i < 5; ++i) f.frame(0.05f);
  EXPECT_LT(f.player.position.x + kBodyHalfWidth, 5.0f);
  EXPECT_GT(f.player.position.x + kBodyHalfWidth, 4.99f);

  // Chunk x = 2 is not loaded: its border stops the body like a wall.
  f.player.position = {29.5f, 1.0f, 0.5f};
  for (int i = 0; i < 5; ++i) f.frame(0.05f);
  EXPECT_LT(f.player.position.x + kBodyHalfWidth, 32.0f);
  EXPECT_GT(f.player.position.x + kBodyHalfWidth, 31.99f);
}

TEST(PlayerMotion, MoveAxisSnapsToTheFaceAndGroundsOnlyDownwards) {
  Floor f;
  f.player.position = {0.5f, 1.5f, 0.5f};
  f.player.velocity = {0.0f, -3.0f, 0.0f};
  move_axis(f.player, f.voxels, 1, -1.0f);
  EXPECT_NEAR(f.player.position.y, 1.001f, 1e-5f);
  EXPECT_TRUE(f.player.grounded);
  EXPECT_EQ(f.player.velocity.y, 0.0f);
  f.player.grounded = false;
  move_axis(f.player, f.voxels, 1, 0.0f);
  EXPECT_FALSE(f.player.grounded);
}

// Looks down at block (0, 0, -2) from (0.5, 1, 0.5).
void aim_ahead(Floor& f) {
  f.player.yaw = 0.0f;
  f.player.pitch = -std::atan2(1.62f, 2.0f);
}

TEST(PlayerActions, TheCapturingClickDoesNothingElseThenMiningTakesTheBreakTime) {
  Floor f;
  f.frames(3);
  aim_ahead(f);
  f.press("mouseleft");
  f.frame();
  EXPECT_TRUE(f.input().cursor_lock_requested);
  EXPECT_EQ(f.player.mining, 0u);
  // Holding on: Basalt breaks after 0.7 s.
  for (int i = 0; i < 40; ++i) f.frame();
  EXPECT_EQ(f.player.mining, 1u);
  EXPECT_EQ(block_at(f.voxels, {0, 0, -2}), block::kBasalt);
  for (int i = 0; i < 4; ++i) f.frame();
  EXPECT_EQ(block_at(f.voxels, {0, 0, -2}), block::kVacuum);
  EXPECT_EQ(f.player.debris.size(), 8u);
  EXPECT_TRUE(f.voxels.chunks.at({0, 0, -1}).urgent);
  // Debris lives at most 1.1 s.
  f.release("mouseleft");
  for (int i = 0; i < 70; ++i) f.frame();
  EXPECT_TRUE(f.player.debris.empty());
  EXPECT_FALSE(zem_scene::find_by_name(f.world, "Debris"));
  // Escape frees the pointer.
  f.press("escape");
  f.frame();
  EXPECT_FALSE(f.input().cursor_lock_requested);
}

TEST(PlayerActions, PlacingRefusesTheBodysCellsAndRepeatsEveryCooldown) {
  Floor f;
  f.frames(3);
  f.input().cursor_lock_requested = true;
  f.player.pitch = -1.55f;  // straight down at the block under the feet
  f.press("mouseright");
  f.frame();
  EXPECT_EQ(block_at(f.voxels, {0, 1, 0}), block::kVacuum);
  EXPECT_NEAR(f.player.action_cooldown, 0.22f, 1e-6f);

  aim_ahead(f);
  f.frames(14);                                                 // still cooling down (0.22 s is 13.2 frames)
  EXPECT_EQ(block_at(f.voxels, {0, 1, -2}), block::kRegolith);  // placed on the 14th
  f.release("mouseright");
  f.press("mouseright");
  f.frame();
  EXPECT_EQ(block_at(f.voxels, {0, 2, -2}), std::optional<BlockId>(block::kVacuum));
}

TEST(PlayerActions, SlotsFromDigitsWheelAndPicking) {
  Floor f;
  f.press("2");
  f.press("5");
  f.frame();
  EXPECT_EQ(f.player.selected_slot, 1u);
  f.player.selected_slot = 0;
  f.input().wheel = 1.0f;
  f.frame();
  EXPECT_EQ(f.player.selected_slot, 8u);
  f.input().wheel = -3.0f;
  f.frame();
  EXPECT_EQ(f.player.selected_slot, 0u);

  ASSERT_TRUE(set_block(f.voxels, {0, 0, -2}, block::kLamp));
  f.input().cursor_lock_requested = true;
  aim_ahead(f);
  f.press("mousemiddle");
  f.frame();
  EXPECT_EQ(f.player.selected_slot, 5u);
}

TEST(PlayerDisplay, TwentyThreeObjectsFollowTheViewAndGoAway) {
  Floor f;
  f.world.insert_resource(WorldOrigin{{10.0f, 0.0f, 0.0f}});
  f.frame();
  ASSERT_EQ(f.player.hud_spawned, 1u);
  EXPECT_EQ(zem_scene::children_of(f.world, f.body).size(), 22u);
  const auto highlight = f.player.highlight;
  EXPECT_FALSE(f.world.get<zem_scene::Parent>(highlight));
  EXPECT_EQ(f.world.get<zem_scene::Transform>(f.body)->translation, f.player.position + glm::vec3(10.0f, 1.62f, 0.0f));
  // Looking at the floor shows the highlight on the block, origin added.
  f.player.pitch = -1.55f;
  f.frame();
  EXPECT_TRUE(f.world.get<zem_gamesys::Model>(highlight)->visible);
  EXPECT_EQ(f.world.get<zem_scene::Transform>(highlight)->translation, glm::vec3(10.5f, 0.5f, 0.5f));
  f.player.pitch = 1.55f;
  f.frame();
  EXPECT_FALSE(f.world.get<zem_gamesys::Model>(highlight)->visible);
  // The selected slot is raised and highlighted; the fuel gauge hides when full.
  EXPECT_EQ(f.world.get<zem_scene::Transform>(f.player.slots[0])->translation.y, -0.04416f);
  EXPECT_EQ(f.world.get<zem_scene::Transform>(f.player.fuel_gauge)->scale, glm::vec3(0.0f));

  // A removed held block brings the whole display back, once.
  zem_scene::despawn_recursive(f.world, f.player.held_block);
  f.frame();
  EXPECT_EQ(zem_scene::children_of(f.world, f.body).size(), 22u);

  despawn_player_objects(f.player, f.world);
  EXPECT_TRUE(zem_scene::children_of(f.world, f.body).empty());
  EXPECT_FALSE(f.world.is_alive(highlight));
  EXPECT_EQ(f.player.hud_spawned, 0u);
}

}  // namespace
}  // namespace zem_voxel
