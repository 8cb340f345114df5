#include "zem_collider/testing/physics_fixture.hpp"

namespace zem_collider::testing {
namespace {

using zem_gamesys::terrain::Terrain;

// A square of side 20 whose height rises 0.25 per unit of local x, plus a
// bump in the middle row.
Terrain ramp() {
  Terrain t;
  t.size = 20.0f;
  t.resolution = 11;
  t.heights.assign(121, 0.0f);
  for (std::uint32_t r = 0; r < 11; ++r)
    for (std::uint32_t c = 0; c < 11; ++c) t.heights[r * 11 + c] = 0.25f * (static_cast<float>(c) * 2.0f - 10.0f);
  return t;
}

class TerrainCollider : public PhysicsFixture {
protected:
  std::optional<float> ground_height(glm::vec3 above, std::uint32_t mask = kAllLayers) {
    auto hit = physics->cast_ray(above, {0.0f, -1.0f, 0.0f}, std::nullopt, mask, 100.0f);
    if (!hit) return std::nullopt;
    return above.y - hit->distance;
  }
};

TEST_F(TerrainCollider, HeightFieldFollowsSamplesPoseAndScale) {
  Entity e = spawn({100.0f, 2.0f, 0.0f}, std::nullopt, std::nullopt, {2.0f, 3.0f, 2.0f});
  world.insert(e, ramp());
  tick();
  ASSERT_TRUE(physics->has_body(e));
  // Local x spans -10 .. 10, scaled by 2 in x and z; heights scaled by 3.
  for (float lx : {-9.0f, -2.5f, 0.0f, 4.0f, 9.5f}) {
    SCOPED_TRACE(lx);
    auto h = ground_height({100.0f + 2.0f * lx, 50.0f, 2.0f * 3.0f});
    ASSERT_TRUE(h);
    EXPECT_NEAR(*h, 2.0f + 3.0f * 0.25f * lx, 1e-3f);
  }
  EXPECT_FALSE(ground_height({100.0f + 2.0f * 10.5f, 50.0f, 0.0f}));  // beyond the edge
  // Terrains belong to every layer.
  EXPECT_TRUE(ground_height({100.0f, 50.0f, 0.0f}, 1u << 3));
  EXPECT_FALSE(ground_height({100.0f, 50.0f, 0.0f}, 0u));
}

TEST_F(TerrainCollider, CubeRestsOnTheHeightField) {
  Terrain flat = ramp();
  std::fill(flat.heights.begin(), flat.heights.end(), 1.5f);
  Entity land = spawn({0.0f, 0.0f, 0.0f}, std::nullopt);
  world.insert(land, flat);
  Entity cube = spawn({2.0f, 4.0f, 2.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  run(120);
  EXPECT_NEAR(position(cube).y, 2.0f, 0.03f);
  EXPECT_EQ(physics->touching_entities(cube), std::vector<Entity>{land});
}

TEST_F(TerrainCollider, SwitchesEditsAndAColliderBesideIt) {
  Entity e = spawn({0.0f, 0.0f, 0.0f}, std::nullopt);
  world.insert(e, ramp());
  tick();
  const auto first = physics->build_id(e);
  ASSERT_TRUE(first);

  tick();
  EXPECT_EQ(physics->build_id(e), first);  // unchanged content: kept
  world.get_mut<Terrain>(e)->heights[60] = 3.0f;
  tick();
  const auto edited = physics->build_id(e);
  EXPECT_NE(edited, first);

  // A Collider and a RigidBody beside the terrain: still the fixed height
  // field, though a change of the Collider rebuilds it.
  world.insert(e, box_collider(glm::vec3(1.0f)));
  world.insert(e, body_of(BodyKind::Dynamic));
  tick();
  EXPECT_FALSE(physics->is_dynamic(e));
  EXPECT_NEAR(*ground_height({4.0f, 50.0f, 0.0f}), 1.0f, 1e-3f);
  const auto with_collider = physics->build_id(e);
  world.get_mut<Collider>(e)->friction = 0.1f;
  tick();
  EXPECT_NE(physics->build_id(e), with_collider);
  world.remove<Collider>(e);
  world.remove<RigidBody>(e);

  world.get_mut<Terrain>(e)->collide = false;
  tick();
  EXPECT_FALSE(physics->has_body(e));
  world.get_mut<Terrain>(e)->collide = true;
  world.insert(e, zem_gamesys::DisabledFeatures{{"terrain"}});
  tick();
  EXPECT_FALSE(physics->has_body(e));
}

TEST_F(TerrainCollider, BrokenGridGetsNoColliderAndNaNHeightsCountAsZero) {
  Entity broken = spawn({0.0f, 0.0f, 0.0f}, std::nullopt);
  Terrain short_grid = ramp();
  short_grid.heights.resize(100);
  world.insert(broken, short_grid);
  Entity holes = spawn({50.0f, 0.0f, 0.0f}, std::nullopt);
  Terrain with_nan = ramp();
  std::fill(with_nan.heights.begin(), with_nan.heights.end(), std::nanf(""));
  world.insert(holes, with_nan);
  tick();
  EXPECT_FALSE(physics->has_body(broken));
  ASSERT_TRUE(physics->has_body(holes));
  EXPECT_NEAR(*ground_height({52.0f, 50.0f, 1.0f}), 0.0f, 1e-4f);
  // An unchanged NaN grid hashes the same: no rebuild.
  const auto id = physics->build_id(holes);
  run(3);
  EXPECT_EQ(physics->build_id(holes), id);
}

}  // namespace
}  // namespace zem_collider::testing
