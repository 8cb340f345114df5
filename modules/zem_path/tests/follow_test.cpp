/*
 * Drives followers frame by frame and checks where they end up and what their PathState holds.
 * Each tick sets the frame time, runs follow_paths and, when a PhysicsWorld exists, steps the
 * collisions after it. The first tests move entities without physics; the last three add a physics
 * world to cover the velocity drive, its fallback and the ray-cast slide. Expected values follow
 * from speed times frame time, so changing a speed or a frame count means working them out again.
 */
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "path_fixture.hpp"
#include "zem_gamesys/features.hpp"

namespace zem_path::testing {
namespace {

using Follow = PathFixture;

// 0.1 lies within the 0.25 start radius and 5 does not. The near entity already moves a full step
// in the frame that creates its state.
TEST_F(Follow, StartingNearTheFirstPointHeadsForTheSecond) {
  Entity near = spawn({0.1f, 0.0f, 0.0f});
  Entity far = spawn({0.0f, 0.0f, 5.0f});
  for (Entity e : {near, far}) world.insert(e, straight_path({{0, 0, 0}, {10, 0, 0}}, 1.0f));
  tick();
  EXPECT_EQ(state(near).target_index, 1u);
  EXPECT_EQ(state(far).target_index, 0u);
  EXPECT_NEAR(position(near).x, 0.1f + 1.0f / 60.0f, 1e-5f);
}

TEST_F(Follow, LoopAndPingPongVisitTargetsInTheirOrder) {
  struct Row {
    PathLoop mode;
    std::vector<std::uint64_t> targets;
  };
  // Both rows begin with 1 because the entity starts on point 0. PingPong turns round at each end
  // without repeating the end point, while Loop goes from 2 straight back to 0.
  const Row rows[] = {{PathLoop::PingPong, {1, 2, 1, 0, 1, 2}}, {PathLoop::Loop, {1, 2, 0, 1, 2, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    zem_scene::despawn_recursive(world, Entity{0, 0});
    Entity e = spawn({0.0f, 0.0f, 0.0f});
    // At speed 6 a frame covers 0.1, so a side of length 1 takes about ten frames and 240 leave
    // ample room.
    world.insert(e, straight_path({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, 6.0f, row.mode));
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 240 && seen.size() < row.targets.size(); ++i) {
      tick();
      std::uint64_t t = state(e).target_index;
      // A target lasts for many frames; only changes are recorded.
      if (seen.empty() || seen.back() != t) seen.push_back(t);
    }
    EXPECT_EQ(seen, row.targets);
    zem_scene::despawn_recursive(world, e);
  }
}

TEST_F(Follow, OnceStopsWithinToleranceAndStays) {
  Entity e = spawn({0.0f, 0.0f, 0.0f});
  world.insert(e, straight_path({{0, 0, 0}, {1, 0, 0}}, 2.0f));
  // The path takes about 30 frames at this speed, so the rest run in the idle branch.
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_TRUE(state(e).finished);
  EXPECT_NEAR(position(e).x, 1.0f, 0.001f);
  const glm::vec3 end = position(e);
  for (int i = 0; i < 10; ++i) tick();
  // Exact equality holds because the idle branch writes no transform.
  EXPECT_EQ(position(e), end);
  EXPECT_TRUE(state(e).stopped);
}

TEST_F(Follow, EditingThePathRestartsProgress) {
  Entity e = spawn({0.0f, 0.0f, 0.0f});
  world.insert(e, straight_path({{0, 0, 0}, {0.5f, 0, 0}, {5, 0, 0}}, 3.0f));
  for (int i = 0; i < 20; ++i) tick();
  // Twenty frames at 0.05 each bring the entity to about x = 1, past the point at 0.5.
  ASSERT_EQ(state(e).target_index, 2u);
  world.get_mut<PathFollow>(e)->points[2].z = 1.0f;
  tick();
  // The restart chooses by distance to the first point. The entity is about 1 away, outside the
  // 0.25 radius, so it goes back to target 0 rather than 1.
  EXPECT_EQ(state(e).target_index, 0u);
  // The raw points can be hashed here because straight_path turns smoothing off and the polyline
  // equals them.
  EXPECT_EQ(state(e).path_hash, path_hash(world.get<PathFollow>(e)->points));
}

TEST_F(Follow, OnePointPathHoldsTheEntityThere) {
  for (PathLoop mode : {PathLoop::Loop, PathLoop::PingPong}) {
    Entity e = spawn({0.0f, 0.0f, 0.0f});
    world.insert(e, straight_path({{0.5f, 0, 0}}, 3.0f, mode));
    // Arrival clears the stall time in each frame, so a full second of waiting on the point does
    // not finish the path.
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_NEAR(position(e).x, 0.5f, 0.001f);
    EXPECT_EQ(state(e).target_index, 0u);
    EXPECT_FALSE(state(e).finished);
    zem_scene::despawn_recursive(world, e);
  }
}

TEST_F(Follow, ZeroSpeedGivesUpEachTargetAfterTheStallTime) {
  Entity e = spawn({0.0f, 0.0f, 5.0f});
  world.insert(e, straight_path({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.0f));
  tick(0.1f);
  EXPECT_EQ(state(e).target_index, 0u);
  // One frame measures, twelve more pass 1.2 s: the target is given up.
  for (int i = 0; i < 12; ++i) tick(0.1f);
  EXPECT_EQ(state(e).target_index, 1u);
  // Giving up a target also forgets the best distance, so each following target takes thirteen
  // frames again: one to measure and twelve to run out of time.
  for (int i = 0; i < 13; ++i) tick(0.1f);
  EXPECT_EQ(state(e).target_index, 2u);
  EXPECT_FALSE(state(e).finished);
  for (int i = 0; i < 13; ++i) tick(0.1f);
  // The last target of a Once path has no successor, so giving it up finishes the path although
  // the entity never came near it.
  EXPECT_TRUE(state(e).finished);
  EXPECT_EQ(position(e), glm::vec3(0.0f, 0.0f, 5.0f));
}

TEST_F(Follow, FacesTheTravelDirectionAtOnceWithLongFrames) {
  Entity e = spawn({0.0f, 0.0f, 0.0f});
  PathFollow p = straight_path({{0, 0, 0}, {10, 0, 0}}, 1.0f);
  p.face_direction = true;
  world.insert(e, p);
  // With 0.1 s the turn factor 10 * dt reaches 1 and the whole turn happens in this frame.
  tick(0.1f);
  // Local -Z along +X.
  glm::vec3 forward = world.get<Transform>(e)->rotation * glm::vec3(0.0f, 0.0f, -1.0f);
  EXPECT_NEAR(forward.x, 1.0f, 1e-4f);

  Entity up = spawn({5.0f, 0.0f, 0.0f});
  PathFollow climb = straight_path({{5, 0, 0}, {5, 10, 0}}, 1.0f);
  climb.face_direction = true;
  world.insert(up, climb);
  tick(0.1f);
  // Straight up, the horizontal part of the direction is 0, below the 0.3 limit, so no heading is
  // applied.
  EXPECT_EQ(world.get<Transform>(up)->rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}

TEST_F(Follow, SwitchedOffInactiveOrPausedEntitiesDoNotMove) {
  Entity off = spawn({0.0f, 0.0f, 0.0f});
  world.insert(off, straight_path({{0, 0, 0}, {10, 0, 0}}, 1.0f));
  world.insert(off, zem_gamesys::DisabledFeatures{{"path"}});
  Entity parent = spawn({0.0f, 0.0f, 0.0f});
  world.insert(parent, zem_scene::Inactive{});
  Entity child = spawn({0.0f, 0.0f, 0.0f});
  zem_scene::set_parent(world, child, parent, 0);
  world.insert(child, straight_path({{0, 0, 0}, {10, 0, 0}}, 1.0f));
  Entity running = spawn({0.0f, 0.0f, 0.0f});
  world.insert(running, straight_path({{0, 0, 0}, {10, 0, 0}}, 1.0f));
  tick();
  const PathState before = state(running);
  const glm::vec3 at = position(running);
  tick(0.0f);  // time scale 0
  // A zero delta returns before any state is touched, so the stall time does not grow either.
  EXPECT_EQ(state(running), before);
  EXPECT_EQ(position(running), at);
  for (Entity e : {off, child}) {
    EXPECT_EQ(position(e), glm::vec3(0.0f));
    // Skipped entities leave the loop before a state is inserted.
    EXPECT_FALSE(world.has<PathState>(e));
  }
  reset_path_states(world);
  EXPECT_FALSE(world.has<PathState>(running));
}

TEST_F(Follow, DynamicBodyIsDrivenByVelocityAndStopsKeepingItsFall) {
  auto& physics = add_physics();
  physics.set_gravity(glm::vec3(0.0f, -9.81f, 0.0f));
  Entity e = spawn({0.0f, 5.0f, 0.0f});
  world.insert(e, box_collider(glm::vec3(1.0f)));
  world.insert(e, body_of(BodyKind::Dynamic));
  world.insert(e, straight_path({{0, 5, 0}, {10, 5, 0}}, 3.0f));
  tick();  // builds the body
  for (int i = 0; i < 30; ++i) tick();
  auto v = *physics.linear_velocity(e);
  EXPECT_NEAR(v.x, 3.0f, 1e-3f);
  EXPECT_NEAR(v.y, 0.0f, 1e-3f);  // gravity suspended while travelling
  EXPECT_GT(position(e).x, 1.0f);
  world.get_mut<PathFollow>(e)->playing = false;
  tick();
  v = *physics.linear_velocity(e);
  // Stopping clears the horizontal speed in a single frame.
  EXPECT_EQ(v.x, 0.0f);
  // Ten frames of gravity add about 1.6 downward speed, well past the limit checked next.
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_LT(physics.linear_velocity(e)->y, -1.0f);  // gravity is back
}

TEST_F(Follow, DynamicBodyThatPhysicsDoesNotSimulateStillTravels) {
  struct Row {
    const char* name;
    bool world_enabled;
    bool feature_off;
  };
  // Both rows must fall back from the velocity drive. The collider is solid, so the entity moves
  // by the ray-cast slide and covers 60 * 0.05 = 3 units.
  for (const Row& row : {Row{"world disabled", false, false}, Row{"feature Physics off", true, true}}) {
    SCOPED_TRACE(row.name);
    add_physics(row.world_enabled);
    Entity e = spawn({0.0f, 0.0f, 0.0f});
    world.insert(e, box_collider(glm::vec3(1.0f)));
    world.insert(e, body_of(BodyKind::Dynamic));
    if (row.feature_off) world.insert(e, zem_gamesys::DisabledFeatures{{"Physics"}});
    world.insert(e, straight_path({{0, 0, 0}, {10, 0, 0}}, 3.0f));
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_NEAR(position(e).x, 3.0f, 0.01f);
    zem_scene::despawn_recursive(world, e);
  }
}

TEST_F(Follow, SolidColliderStopsShortOfAWallTriggerPassesThrough) {
  // The simulation is off, yet the ray casts must still find the wall.
  add_physics(false);
  Entity wall = spawn({5.0f, 0.0f, 0.0f});
  world.insert(wall, box_collider({1.0f, 10.0f, 10.0f}));
  // Box (2, 1, 1) scaled (1, 3, 1): skin radius 1.5.
  Entity solid = spawn({0.0f, 0.0f, 0.0f}, {1.0f, 3.0f, 1.0f});
  world.insert(solid, box_collider({2.0f, 1.0f, 1.0f}));
  world.insert(solid, straight_path({{0, 0, 0}, {10, 0, 0}}, 6.0f));
  Entity ghost = spawn({0.0f, 0.0f, 2.0f});
  world.insert(ghost, box_collider({2.0f, 1.0f, 1.0f}, true));
  world.insert(ghost, straight_path({{0, 0, 2}, {10, 0, 2}}, 6.0f));
  // The solid box needs about 30 frames to reach the wall; the other 30 last 0.5 s, too short for
  // the stall limit to give up its target.
  for (int i = 0; i < 60; ++i) tick();
  // Wall face at 4.5, less the skin radius and the clearance: 2.99.
  EXPECT_NEAR(position(solid).x, 4.5f - 1.5f - 0.01f, 1e-3f);
  // The wall spans z from -5 to 5 and so stands in the ghost's way too; a trigger moves without a
  // ray cast and covers the full 60 * 0.1.
  EXPECT_NEAR(position(ghost).x, 6.0f, 1e-3f);
  (void)wall;
}

}  // namespace
}  // namespace zem_path::testing
