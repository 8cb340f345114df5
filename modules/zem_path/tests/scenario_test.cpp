// A small level run for two seconds: a terrain, a cube dropped onto it, a
// trigger, and a box that follows a path running into a wall.
#include "path_fixture.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_path::testing {
namespace {

TEST_F(PathFixture, TerrainCubeTriggerAndFollowerForTwoSeconds) {
  auto& physics = add_physics(true);

  Entity land = spawn({0.0f, 0.0f, 0.0f});
  zem_gamesys::terrain::Terrain terrain;
  terrain.size = 40.0f;
  terrain.resolution = 9;
  terrain.heights.assign(81, 0.0f);
  terrain.heights[0] = 2.0f;  // one raised corner far away
  world.insert(land, terrain);

  Entity cube = spawn({-5.0f, 2.5f, -5.0f});  // bottom face 2 m above the ground
  world.insert(cube, box_collider(glm::vec3(1.0f)));
  world.insert(cube, body_of(BodyKind::Dynamic));

  Entity trigger = spawn({3.0f, 1.0f, 0.0f});
  world.insert(trigger, box_collider(glm::vec3(0.5f), true));

  Entity wall = spawn({5.0f, 1.6f, 0.0f});  // face at x = 4.5, clear of the ground
  world.insert(wall, box_collider({1.0f, 2.0f, 20.0f}));
  world.insert(wall, body_of(BodyKind::Static));

  Entity follower = spawn({2.0f, 1.0f, 0.0f});
  world.insert(follower, box_collider(glm::vec3(1.0f)));
  world.insert(follower, straight_path({{2, 1, 0}, {8, 1, 0.3f}}, 3.0f));

  std::vector<CollisionEvent> events;
  std::vector<glm::vec3> path;
  for (int i = 0; i < 120; ++i) {
    tick();
    auto frame = world.resource<CollisionEvents>()->events;
    events.insert(events.end(), frame.begin(), frame.end());
    path.push_back(position(follower));
  }

  // The cube fell and rests on the terrain.
  EXPECT_NEAR(position(cube).y, 0.5f, 0.03f);
  EXPECT_NEAR(position(cube).x, -5.0f, 0.01f);

  // Exactly one contact began: the cube landing, normal from a to b.
  std::vector<CollisionEvent> contacts, overlaps;
  for (const auto& ev : events) (ev.trigger ? overlaps : contacts).push_back(ev);
  ASSERT_EQ(contacts.size(), 1u);
  const CollisionEvent& landing = contacts[0];
  EXPECT_TRUE(landing.started);
  EXPECT_EQ(std::minmax(landing.a, landing.b), std::minmax(land, cube));
  EXPECT_NEAR(landing.normal.y, landing.a == land ? 1.0f : -1.0f, 1e-3f);
  EXPECT_GT(landing.impulse, 0.0f);

  // The follower passed through the trigger: one overlap began and ended.
  ASSERT_EQ(overlaps.size(), 2u);
  EXPECT_TRUE(overlaps[0].started);
  EXPECT_FALSE(overlaps[1].started);
  EXPECT_EQ(std::minmax(overlaps[0].a, overlaps[0].b), std::minmax(trigger, follower));

  // A downward ray finds the cube; it touches the terrain alone.
  auto hit = physics.cast_ray_all_layers(position(cube) + glm::vec3(0.0f, 10.0f, 0.0f), {0.0f, -1.0f, 0.0f},
                                         std::nullopt, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, cube);
  EXPECT_NEAR(hit->distance, 9.5f, 0.03f);
  EXPECT_EQ(physics.touching_entities(cube), std::vector<Entity>{land});

  // The follower stopped 0.01 before the wall (measured along its travel)
  // and then slid along it.
  const glm::vec3 end = position(follower);
  const glm::vec3 u = glm::normalize(glm::vec3(6.0f, 0.0f, 0.3f));
  EXPECT_NEAR((4.5f - end.x) / u.x, 0.51f, 1e-3f);
  EXPECT_LT(end.x + 0.5f, 4.5f);
  // (It slides until its target, no longer getting closer, is given up.)
  EXPECT_NEAR(path[50].x, end.x, 1e-5f);
  EXPECT_GT(path[100].z - path[50].z, 0.05f);
  EXPECT_NEAR(end.y, 1.0f, 1e-5f);

  zem_collider::reset_physics(world);
  reset_path_states(world);
  EXPECT_TRUE(world.resource<CollisionEvents>()->events.empty());
  EXPECT_TRUE(physics.touching_entities(cube).empty());
  EXPECT_FALSE(world.has<PathState>(follower));
}

}  // namespace
}  // namespace zem_path::testing
