/*
 * Checks how a World hands out, retires and compares entity handles, and what despawning does to
 * the components stored under them. An Entity pairs an index with a generation and prints as
 * "3v1". A freed index comes back with its generation raised by one, so a handle kept from before
 * no longer matches. Each test starts from a fresh World, where indices count up from 0, and that
 * is why handles can be written out by hand.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "test_types.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {
namespace {

using zem_ecs_test::Label;
using zem_ecs_test::Marker;
using zem_ecs_test::Position;

TEST(Entity, PrintsOrdersAndCompares) {
  EXPECT_EQ(fmt::format("{}", Entity{3, 1}), "3v1");
  std::ostringstream out;
  out << Entity{12, 3};
  EXPECT_EQ(out.str(), "12v3");
  // Index decides the order before generation does: 1v9 sorts ahead of 2v0 despite its higher
  // generation.
  EXPECT_LT((Entity{1, 9}), (Entity{2, 0}));
  EXPECT_LT((Entity{2, 0}), (Entity{2, 1}));
  EXPECT_NE((Entity{2, 0}), (Entity{2, 1}));
}

TEST(EntityTable, FreshWorldSpawnsInOrderAndPrintsFirstAs0v0) {
  World world;
  EXPECT_TRUE(world.alive_entities().empty());
  Entity a = world.spawn_entity();
  EXPECT_EQ(fmt::format("{}", a), "0v0");
  EXPECT_EQ(world.spawn_entity(), (Entity{1, 0}));
  EXPECT_EQ(world.spawn_entity(), (Entity{2, 0}));
  EXPECT_EQ(world.live_count(), 3u);
}

TEST(EntityTable, ReusedIndexCarriesNewGenerationAndStaleHandleTouchesNothing) {
  World world;
  world.spawn_entity();
  Entity old = world.spawn_entity();
  world.spawn_entity();
  // Index 1 is now free, so the next spawn takes it as 1v1 instead of opening index 3.
  ASSERT_TRUE(world.despawn_entity(old));
  Entity reused = world.spawn_entity();
  EXPECT_EQ(reused, (Entity{1, 1}));
  world.insert(reused, Position{1, 2});

  EXPECT_FALSE(world.is_alive(old));
  EXPECT_FALSE(world.despawn_entity(old));
  EXPECT_TRUE(world.is_alive(reused));
  EXPECT_TRUE(world.has<Position>(reused));
  EXPECT_FALSE(world.has<Position>(old));
  // A stale handle gets an empty answer, not a panic, and the value read next shows that the
  // component under the reused index was left alone.
  EXPECT_FALSE(world.remove<Position>(old).has_value());
  EXPECT_EQ(world.get_cloned<Position>(reused), (Position{1, 2}));
}

TEST(EntityTable, DespawnTwiceAnswersTrueThenFalse) {
  World world;
  Entity e = world.spawn_entity();
  EXPECT_TRUE(world.despawn_entity(e));
  EXPECT_FALSE(world.despawn_entity(e));
  EXPECT_EQ(world.live_count(), 0u);
}

TEST(EntityTable, FreedIndicesAreReusedLastInFirstOut) {
  World world;
  Entity a = world.spawn_entity();
  world.spawn_entity();
  Entity c = world.spawn_entity();
  // Index 0 is freed before index 2, so the spawns return 2v1 first and 0v1 second.
  world.despawn_entity(a);
  world.despawn_entity(c);
  EXPECT_EQ(world.spawn_entity(), (Entity{c.index, 1}));
  EXPECT_EQ(world.spawn_entity(), (Entity{a.index, 1}));
}

TEST(EntityTable, NeverAllocatedHandleIsNotAlive) {
  World world;
  world.spawn_entity();
  // Only index 0 was ever handed out, so index 5 has no entry to compare generations with.
  EXPECT_FALSE(world.is_alive(Entity{5, 0}));
  EXPECT_FALSE(world.despawn_entity(Entity{5, 0}));
}

TEST(EntityTable, AliveEntitiesListsInIndexOrder) {
  World world;
  for (int i = 0; i < 4; ++i) world.spawn_entity();
  world.despawn_entity(Entity{1, 0});
  EXPECT_EQ(world.alive_entities(), (std::vector<Entity>{{0, 0}, {2, 0}, {3, 0}}));
}

TEST(EntityTable, DespawnRemovesEveryComponentOfTheEntityOnly) {
  World world;
  Entity a = world.spawn_entity();
  Entity b = world.spawn_entity();
  for (Entity e : {a, b}) {
    world.insert(e, Position{});
    world.insert(e, Label{"x"});
    world.insert(e, Marker{});
  }
  // This entity has a Label and nothing else, so after a goes the Label count is 2 while Position
  // and Marker drop to 1.
  Entity only_label = world.spawn_entity();
  world.insert(only_label, Label{"kept"});
  world.insert_resource(zem_ecs_test::Clock{4.0});

  ASSERT_TRUE(world.despawn_entity(a));
  EXPECT_EQ(world.storage<Position>()->len(), 1u);
  EXPECT_EQ(world.storage<Label>()->len(), 2u);
  EXPECT_EQ(world.storage<Marker>()->len(), 1u);
  EXPECT_TRUE(world.has<Position>(b));
  EXPECT_EQ(world.resource<zem_ecs_test::Clock>()->elapsed, 4.0);
}

TEST(EntityTable, DespawningEveryAliveEntityEmptiesEveryStorage) {
  World world;
  for (int i = 0; i < 10; ++i) {
    Entity e = world.spawn_entity();
    // Odd i gets a Position (5 entities) and i not divisible by 3 gets a Label (6), so entities 0
    // and 6 are despawned with no components at all.
    if (i % 2) world.insert(e, Position{});
    if (i % 3) world.insert(e, Label{"n"});
  }
  for (Entity e : world.alive_entities()) EXPECT_TRUE(world.despawn_entity(e));
  EXPECT_EQ(world.live_count(), 0u);
  EXPECT_TRUE(world.alive_entities().empty());
  EXPECT_EQ(world.storage<Position>()->len(), 0u);
  EXPECT_EQ(world.storage<Label>()->len(), 0u);
}

}  // namespace
}  // namespace zem_ecs
