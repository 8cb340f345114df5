/*
 * Checks the read-only questions asked of the physics world: ray casts, ball casts, overlap
 * queries and touching lists. Most tests share a row of colliders along +x that is built by one
 * tick with simulation disabled, so expected distances follow directly from positions and sizes.
 * Casts skip triggers and return the nearest solid, while overlap queries keep triggers and return
 * a sorted list; both filter by layer mask and by one excluded entity. The last test needs no
 * world and covers the direction check by itself.
 */
#include <cmath>
#include <limits>

#include "zem_collider/testing/physics_fixture.hpp"

namespace zem_collider::testing {
namespace {

// A row of objects along +x, queried after one step:
//   solid box layer 0 at x=5, trigger box layer 0 at x=3, solid sphere
//   layer 3 at x=8, solid box layer 40 (bit 31) at x=11, terrain-like
//   fixed slab below everything.
class Queries : public PhysicsFixture {
protected:
  // Disabled physics still builds bodies on a tick, which is all the queries need, and nothing in
  // the row can move. The tick must come after the spawns, since queries see only built bodies.
  Queries() {
    physics->enabled = false;
    box0 = spawn({5.0f, 1.0f, 0.0f}, box_collider(glm::vec3(1.0f), false, 0));
    trigger = spawn({3.0f, 1.0f, 0.0f}, box_collider(glm::vec3(1.0f), true, 0));
    ball3 = spawn({8.0f, 1.0f, 0.0f}, sphere_collider(0.5f, 3));
    // Layer 40 has no bit of its own in a 32-bit mask, so it answers to the top bit, 31.
    box31 = spawn({11.0f, 1.0f, 0.0f}, box_collider(glm::vec3(1.0f), false, 40));
    tick();
  }
  Entity box0, trigger, ball3, box31;
};

TEST_F(Queries, RayLayerMasksTriggerPolicyAndExclusion) {
  const glm::vec3 origin{0.0f, 1.0f, 0.0f}, along{2.0f, 0.0f, 0.0f};  // not unit: normalised
  struct Row {
    const char* name;
    std::uint32_t mask;
    // Empty means that no entity is left out of the cast.
    std::optional<Entity> excluded;
    std::optional<Entity> hit;
    float distance;
  };
  // Distances are to the near face, centre minus half size: 5 - 0.5 = 4.5, 8 - 0.5 = 7.5 and 11 -
  // 0.5 = 10.5. A row without a hit leaves its distance unused.
  const Row rows[] = {
      {"all layers: trigger skipped, first solid", kAllLayers, std::nullopt, box0, 4.5f},
      {"mask 0 hits nothing", 0u, std::nullopt, std::nullopt, 0.0f},
      {"layer 3 only", 1u << 3, std::nullopt, ball3, 7.5f},
      {"layer 40 shares bit 31", 1u << 31, std::nullopt, box31, 10.5f},
      {"excluded first solid", kAllLayers, box0, ball3, 7.5f},
      {"excluding a stranger excludes nothing", kAllLayers, Entity{4242, 0}, box0, 4.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto hit = physics->cast_ray(origin, along, r.excluded, r.mask, 100.0f);
    ASSERT_EQ(hit.has_value(), r.hit.has_value());
    if (!hit) continue;
    EXPECT_EQ(hit->entity, *r.hit);
    // The distance is in world units, not in multiples of the direction passed in: with length 2
    // the latter would give 2.25 for the first box.
    EXPECT_NEAR(hit->distance, r.distance, 1e-3f);
    EXPECT_NEAR(hit->point.x, r.distance, 1e-3f);
    // The normal points back against the ray, out of the face that was struck.
    EXPECT_NEAR(hit->normal.x, -1.0f, 1e-3f);
  }
  // cast_ray_all_layers is cast_ray with every bit.
  EXPECT_EQ(physics->cast_ray_all_layers(origin, along, std::nullopt, 100.0f),
            physics->cast_ray(origin, along, std::nullopt, kAllLayers, 100.0f));
  // Out of reach.
  EXPECT_FALSE(physics->cast_ray(origin, along, std::nullopt, kAllLayers, 4.0f));
}

// The origin is the centre of box0. A solid that contains the origin counts as a hit at 0, so a
// caster that casts from within its own collider has to exclude itself.
TEST_F(Queries, RayStartingInsideHitsAtZeroUnlessExcluded) {
  auto hit = physics->cast_ray({5.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, std::nullopt, kAllLayers, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, box0);
  EXPECT_EQ(hit->distance, 0.0f);
  hit = physics->cast_ray({5.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, box0, kAllLayers, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, ball3);
}

TEST_F(Queries, DegenerateDirectionsGiveNothing) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  // Zero length, infinite and NaN directions cannot be normalised; both casts answer with no hit
  // instead of failing.
  for (glm::vec3 d : {glm::vec3(0.0f), glm::vec3(inf, 0.0f, 0.0f), glm::vec3(nan, 1.0f, 0.0f)}) {
    EXPECT_FALSE(physics->cast_ray({0.0f, 1.0f, 0.0f}, d, std::nullopt, kAllLayers, 100.0f));
    EXPECT_FALSE(physics->cast_shape({0.0f, 1.0f, 0.0f}, d, std::nullopt, kAllLayers, 0.2f, 100.0f));
  }
}

TEST_F(Queries, OverlapKeepsTriggersSortsAndHonoursMask) {
  EXPECT_EQ(physics->overlap_query({3.0f, 1.0f, 0.0f}, std::nullopt, kAllLayers, 0.0f), std::vector<Entity>{trigger});
  // Radius 0 still finds a collider that contains the centre.
  EXPECT_EQ(physics->overlap_query({5.0f, 1.0f, 0.0f}, std::nullopt, kAllLayers, 0.0f), std::vector<Entity>{box0});
  // Around two, in entity order, each once.
  std::vector<Entity> both{trigger, box0};
  // The query returns entities in ascending order, so the expected list is sorted too and does not
  // depend on spawn order.
  std::sort(both.begin(), both.end());
  // The centre at x = 4 lies 0.5 from the trigger's face at 3.5 and 0.5 from the box's face at
  // 4.5, so radius 0.6 reaches both.
  EXPECT_EQ(physics->overlap_query({4.0f, 1.0f, 0.0f}, std::nullopt, kAllLayers, 0.6f), both);
  EXPECT_EQ(physics->overlap_query({4.0f, 1.0f, 0.0f}, trigger, kAllLayers, 0.6f), std::vector<Entity>{box0});
  EXPECT_TRUE(physics->overlap_query({4.0f, 1.0f, 0.0f}, std::nullopt, 1u << 3, 0.6f).empty());
  // Ball and box surfaces, at 8.5 and 10.5, are both 1.0 away, within 1.2; box0 ends at 5.5 and
  // stays outside.
  EXPECT_EQ(physics->overlap_query({9.5f, 1.0f, 0.0f}, std::nullopt, kAllLayers, 1.2f),
            (std::vector<Entity>{ball3, box31}));
  // The nearest face is the trigger's at 2.5, beyond radius 1.
  EXPECT_TRUE(physics->overlap_query({0.0f, 1.0f, 0.0f}, std::nullopt, kAllLayers, 1.0f).empty());
}

TEST_F(Queries, ShapeCastHitsFirstSolidWithNormalFacingTheBall) {
  auto hit = physics->cast_shape({0.0f, 1.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, std::nullopt, kAllLayers, 0.5f, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, box0);  // the trigger is passed through
  // The distance is how far the ball's centre travels: the face at 4.5 minus the radius 0.5. The
  // hit point lies on the face itself.
  EXPECT_NEAR(hit->distance, 4.0f, 0.02f);
  EXPECT_NEAR(hit->normal.x, -1.0f, 1e-3f);
  EXPECT_NEAR(hit->point.x, 4.5f, 0.02f);
  EXPECT_FALSE(physics->cast_shape({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, std::nullopt, 0u, 0.5f, 100.0f));
  hit = physics->cast_shape({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, std::nullopt, 1u << 3, 0.5f, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, ball3);
  // The same rule against a sphere: 8 - 0.5 - 0.5 = 7.
  EXPECT_NEAR(hit->distance, 7.0f, 0.02f);

  // Already overlapping a wall 0.2 away: hit at distance 0.
  hit = physics->cast_shape({4.3f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, std::nullopt, kAllLayers, 0.5f, 10.0f);
  // The cast moves away from the wall, yet the initial overlap is still reported, with the normal
  // of the near face.
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, box0);
  EXPECT_EQ(hit->distance, 0.0f);
  EXPECT_NEAR(hit->normal.x, -1.0f, 1e-3f);
}

TEST_F(Queries, ShapeDimensionsFollowWorldScale) {
  // Drops the bodies but leaves the entities, so the row is rebuilt by the tick below. It lies at
  // z = 0, clear of the rays at z = 20, 40 and 60.
  reset_physics(world);
  // Sphere radius 1 with scale (1, 3, 2) gets radius 3.
  Entity s = spawn({0.0f, 0.0f, 20.0f}, sphere_collider(1.0f), std::nullopt, {1.0f, 3.0f, 2.0f});
  // Capsule height 2, radius 1: a ball of radius 1.
  Collider capsule;
  capsule.shape = CapsuleShape{2.0f, 1.0f};
  Entity c = spawn({0.0f, 0.0f, 40.0f}, capsule);
  // Zero scale on one axis: floored, never a zero-size box.
  Entity flat = spawn({0.0f, 0.0f, 60.0f}, box_collider(glm::vec3(1.0f)), std::nullopt, {1.0f, 0.0f, 1.0f});
  tick();
  // A miss gives -1, which none of the expected distances can match.
  auto d = [&](glm::vec3 from, glm::vec3 dir) {
    auto hit = physics->cast_ray(from, dir, std::nullopt, kAllLayers, 100.0f);
    return hit ? hit->distance : -1.0f;
  };
  // The largest scale factor sets the sphere's radius: 10 - 1 * 3 = 7.
  EXPECT_NEAR(d({-10.0f, 0.0f, 20.0f}, {1, 0, 0}), 7.0f, 1e-3f);
  // Height 2 includes the round caps, so nothing is left of the straight part and both directions
  // measure 10 - 1 = 9.
  EXPECT_NEAR(d({0.0f, 10.0f, 40.0f}, {0, -1, 0}), 9.0f, 1e-3f);
  EXPECT_NEAR(d({-10.0f, 0.0f, 40.0f}, {1, 0, 0}), 9.0f, 1e-3f);
  EXPECT_NEAR(d({0.0f, 10.0f, 60.0f}, {0, -1, 0}), 10.0f - 0.001f, 1e-3f);
  for (Entity e : {s, c, flat}) EXPECT_TRUE(physics->has_body(e));
}

TEST_F(PhysicsFixture, TouchingListsTheGroundUntilLifted) {
  Entity floor = ground();
  Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  run(10);
  EXPECT_EQ(physics->touching_entities(cube), std::vector<Entity>{floor});
  // Two frames of falling cover less than 0.01, so the cube is still well above the ground when
  // the list is read.
  world.get_mut<Transform>(cube)->translation.y = 3.0f;
  run(2);
  EXPECT_TRUE(physics->touching_entities(cube).empty());
}

// The refusal carries a message for the script's author, so its exact text is part of what is
// tested.
TEST(Direction, ScriptDirectionsAreNormalisedAndZeroIsRefused) {
  auto d = zem_gamesys::physics::normalized_direction({0.0f, -4.0f, 0.0f});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, glm::vec3(0.0f, -1.0f, 0.0f));
  auto zero = zem_gamesys::physics::normalized_direction(glm::vec3(0.0f));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(),
            "the ray direction (0, 0, 0) has no direction: it must be a non-zero, finite vector");
  EXPECT_FALSE(zem_gamesys::physics::normalized_direction({std::nanf(""), 0.0f, 0.0f}));
}

}  // namespace
}  // namespace zem_collider::testing
