/*
 * Runs the fog in small worlds with hand-picked frame times and compares the clouds with values
 * worked out from the same formulas. Most tests use still_emitter, whose clouds have no drift or
 * turbulence, so a change of velocity must come from a contact. An update creates clouds without
 * moving them, so contact tests update twice: once for the birth, once for the first move. The
 * later fixture adds a physics world for the collider tests.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "zem_collider/collider_world.hpp"
#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_emitter/emitter.hpp"
#include "zem_fog/fog.hpp"
#include "zem_fog/module.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_fog {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::terrain::Terrain;
using zem_scene::Transform;

// With 60 seconds of life, scaled by at least 0.75, no cloud expires during a test that keeps this
// value.
FogEmitter still_emitter(std::uint32_t burst, float rate = 0.0f) {
  FogEmitter e;
  e.rate = rate;
  e.burst = burst;
  e.lifetime = 60.0f;
  e.drift = glm::vec3(0.0f);
  e.turbulence = 0.0f;
  return e;
}

Entity spawn_emitter(World& world, const FogEmitter& emitter, Transform t = {}) {
  Entity e = zem_scene::spawn_named(world, "fog", t);
  world.insert(e, emitter);
  return e;
}

// An emitter without a FogState counts as having no clouds.
std::size_t live(const World& world, Entity e) {
  auto s = world.get<FogState>(e);
  return s ? s->clouds.size() : 0;
}

// Scenes, the inspector and the renderer know the state and flags by these.
TEST(FogNames, StateAndFlagsKeepTheirRunTimeNames) {
  EXPECT_EQ(zem::type_name<FogState>(), "zem_fog::FogState");
  EXPECT_EQ(zem::type_name<FogPlayFlags>(), "zem_fog::FogPlayFlags");
}

TEST(FogRandom, EntityZeroDrawsTheDocumentedSequence) {
  zem_emitter::Lcg rng{zem_emitter::seed_for(0, 17)};
  EXPECT_EQ(rng.state, 17u);
  EXPECT_FLOAT_EQ(rng.next(), 0.24265635f);
  EXPECT_FLOAT_EQ(rng.next(), 0.82053089f);
  EXPECT_FLOAT_EQ(rng.next(), 0.45957434f);
}

TEST(FogUpdate, EntityZeroBurstCloudFollowsItsDraws) {
  World world;
  FogEmitter emitter = still_emitter(1);
  emitter.size = 2.0f;
  emitter.size_variation = 0.5f;
  emitter.lifetime = 4.0f;
  emitter.turbulence = 2.0f;
  emitter.drift = {1.0f, 0.0f, 0.0f};
  Transform t;
  t.translation = {5.0f, 1.0f, 0.0f};
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  Entity e = spawn_emitter(world, emitter, t);
  // The random sequence depends on the entity, so the draws below fit entity 0 alone.
  ASSERT_EQ(e.index, 0u);
  update_fog(world, 0.1f);
  const FogCloud& c = world.get<FogState>(e)->clouds.at(0);

  // A second generator with the same starting state repeats the draws that launch made. There are
  // six; a burst cloud skips the seventh, which sets the birth time of rate clouds.
  zem_emitter::Lcg rng{17};
  float d[6];
  for (float& x : d) x = rng.next();  // in draw order
  const glm::vec3 jitter(d[0] - 0.5f, d[1] - 0.5f, d[2] - 0.5f);
  const float d4 = d[3], d5 = d[4], d6 = d[5];
  // The size varies by half: the fifth draw, between 0 and 1, gives 1.5 to 2.5.
  const float size = ((d5 - 0.5f) * 0.5f + 1.0f) * 2.0f;
  EXPECT_FLOAT_EQ(c.lifetime, (0.75f + 0.5f * d4) * 4.0f);
  EXPECT_FLOAT_EQ(c.size, size);
  EXPECT_FLOAT_EQ(c.phase, d6 * 6.2831855f);
  EXPECT_NEAR(glm::length(c.position - (t.translation + jitter * size * 0.25f)), 0.0f, 1e-6);
  // Drift turned by the emitter: +X becomes -Z.
  const glm::vec3 v = glm::vec3(0.0f, 0.0f, -1.0f) + jitter * 2.0f * 0.15f;
  EXPECT_NEAR(glm::length(c.velocity - v), 0.0f, 1e-6);
  EXPECT_EQ(c.age, 0.0f);
  EXPECT_EQ(c.clearance, 1.0f);
  EXPECT_EQ(c.size_scale, 1.0f);
}

TEST(FogUpdate, BurstsCapsAndTheSharedBudget) {
  World world;
  Entity five = spawn_emitter(world, still_emitter(5), Transform{.translation = {2.0f, 0.0f, 0.0f}});
  Entity big = spawn_emitter(world, still_emitter(300));
  update_fog(world, 0.1f);
  EXPECT_EQ(live(world, five), 5u);
  for (const FogCloud& c : world.get<FogState>(five)->clouds) {
    EXPECT_EQ(c.age, 0.0f);
    // Each jitter axis stays within 0.5, so its length is at most about 0.87, and the offset stays
    // below a quarter of the size.
    EXPECT_LE(glm::length(c.position - glm::vec3(2.0f, 0.0f, 0.0f)), c.size * 0.25f);
  }
  // 300 are asked for, but an emitter holds at most 256.
  EXPECT_EQ(live(world, big), 256u);
  update_fog(world, 0.1f);
  EXPECT_EQ(live(world, five), 5u) << "a burst only once";

  World many;
  std::vector<Entity> emitters;
  // 20 x 256 = 5120 clouds are wanted against a budget of 4096 = 16 x 256. Emitters are served in
  // order, so the first 16 get their full burst and the last four nothing.
  for (int i = 0; i < 20; ++i) emitters.push_back(spawn_emitter(many, still_emitter(256)));
  update_fog(many, 0.1f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(live(many, emitters[i]), i < 16 ? 256u : 0u) << i;
}

TEST(FogUpdate, RateIsClampedAndBirthTimesFallInsideTheFrame) {
  World world;
  FogEmitter fast = still_emitter(0, 1024.0f);
  fast.drift = {0.0f, 1.0f, 0.0f};
  FogEmitter faster = still_emitter(0, 5000.0f);
  Entity a = spawn_emitter(world, fast);
  Entity b = spawn_emitter(world, faster);
  update_fog(world, 0.25f);
  // 1024 x 0.25 = 256 is exactly the limit per emitter, so this step cannot tell the two rates
  // apart.
  EXPECT_EQ(live(world, a), 256u);
  EXPECT_EQ(live(world, b), 256u);

  World w2;
  Entity c = spawn_emitter(w2, fast);
  Entity d = spawn_emitter(w2, faster);
  // A shorter frame stays under the limit: 1024 x 0.1 = 102.4 gives 102 clouds, while an unclamped
  // 5000 would reach 256.
  update_fog(w2, 0.1f);
  EXPECT_EQ(live(w2, c), 102u);
  EXPECT_EQ(live(w2, d), 102u) << "5000 per second counts as 1024";
  for (const FogCloud& cloud : w2.get<FogState>(c)->clouds) {
    EXPECT_GE(cloud.age, 0.0f);
    EXPECT_LE(cloud.age, 0.1f);
  }
}

TEST(FogUpdate, FractionalRateCarriesOver) {
  World world;
  // 2.5 x 0.1 adds a quarter of a cloud per update, so whole clouds appear in the fourth and
  // eighth update. Dropping the remainder would give none at all.
  Entity e = spawn_emitter(world, still_emitter(0, 2.5f));
  std::vector<std::size_t> counts;
  for (int i = 0; i < 8; ++i) {
    update_fog(world, 0.1f);
    counts.push_back(live(world, e));
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 1, 2}));
}

TEST(FogUpdate, ShortLifetimesExpireInTheUpdateThatReachesThem) {
  World world;
  FogEmitter emitter = still_emitter(4);
  emitter.lifetime = 0.0f;  // 0.05 x (0.75 .. 1.25)
  Entity e = spawn_emitter(world, emitter);
  update_fog(world, 0.01f);
  for (const FogCloud& c : world.get<FogState>(e)->clouds) {
    EXPECT_GE(c.lifetime, 0.0375f);
    EXPECT_LT(c.lifetime, 0.0625f);
  }
  // The clouds were born at age 0, and 0.07 exceeds the longest possible life of 0.0625, so one
  // update removes them all.
  update_fog(world, 0.07f);
  EXPECT_EQ(live(world, e), 0u);
}

// A flat terrain of 9 x 9 samples, 8 units across, at the origin.
Entity spawn_flat_terrain(World& world, Transform t = {}) {
  Terrain terrain;
  terrain.size = 8.0f;
  terrain.resolution = 9;
  // One height per sample, 9 x 9 = 81, with neighbouring samples 1 unit apart.
  terrain.heights.assign(81, 0.0f);
  Entity e = zem_scene::spawn_named(world, "ground", t);
  world.insert(e, std::move(terrain));
  return e;
}

TEST(FogUpdate, CloudOnFlatGroundIsLiftedAndFades) {
  World world;
  spawn_flat_terrain(world);
  FogEmitter emitter = still_emitter(1);
  emitter.size = 1.0f;
  emitter.size_variation = 0.0f;
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {0.5f, 0.0f, 0.5f}});
  update_fog(world, 0.1f);
  // A copy, because the next update changes the cloud in place.
  const FogCloud born = world.get<FogState>(e)->clouds.at(0);
  update_fog(world, 0.1f);
  const FogCloud& moved = world.get<FogState>(e)->clouds.at(0);

  // Half the cloud size. The jitter moves the birth height by at most 0.125, so the cloud starts
  // well inside the contact radius.
  const float r = 0.5f;
  const float k = born.position.y;  // height above the flat ground
  ASSERT_LT(k, r);
  const float g = std::clamp(k / std::max(1.5f * r, 0.05f), 0.0f, 1.0f);
  // A step of 0.1 s covers 4 x 0.1 = 0.4 of the gap between the old clearance of 1 and the ground
  // factor.
  EXPECT_FLOAT_EQ(moved.clearance, 1.0f + (g - 1.0f) * 0.4f);
  EXPECT_FLOAT_EQ(moved.size_scale, moved.clearance * 0.45f + 0.55f);
  // The flat ground's normal is straight up, so the whole push of 1.25 per second goes into y,
  // whatever the depth.
  EXPECT_NEAR(moved.velocity.y - born.velocity.y, 1.25f * 0.1f, 1e-6);
  EXPECT_NEAR(moved.velocity.x, born.velocity.x, 1e-7);
  // The small direct lift comes first, then the step with the already changed velocity.
  const float expected_y = born.position.y + 0.04f * r * 0.1f + moved.velocity.y * 0.1f;
  EXPECT_NEAR(moved.position.y, expected_y, 1e-6);
}

TEST(FogUpdate, TiltedTerrainPushesAlongItsWorldNormalAndSwitchedOffTerrainDoesNot) {
  World world;
  Transform tilt;
  tilt.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f));  // local up is world +Z
  Entity ground = spawn_flat_terrain(world, tilt);
  FogEmitter emitter = still_emitter(1);
  emitter.size = 1.0f;
  emitter.size_variation = 0.0f;
  // In the tilted terrain's own frame this is (0.5, 0, 0.5), the same spot on the surface as in
  // the flat test.
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {0.5f, -0.5f, 0.0f}});
  update_fog(world, 0.1f);
  const FogCloud born = world.get<FogState>(e)->clouds.at(0);
  update_fog(world, 0.1f);
  const glm::vec3 dv = world.get<FogState>(e)->clouds.at(0).velocity - born.velocity;
  // 1.25 x 0.1 along world +Z. A normal left in local space would show up in y instead.
  EXPECT_NEAR(dv.z, 0.125f, 1e-6);
  EXPECT_NEAR(dv.y, 0.0f, 1e-6);

  zem_gamesys::set_feature_disabled(world, ground, "terrain", true);
  const FogCloud before = world.get<FogState>(e)->clouds.at(0);
  update_fog(world, 0.1f);
  const FogCloud& after = world.get<FogState>(e)->clouds.at(0);
  // Exact equality is meant: without contact, drift or turbulence nothing may touch the velocity.
  EXPECT_EQ(after.velocity, before.velocity);
  EXPECT_GT(after.clearance, before.clearance) << "free again: clearance recovers";
}

// Mixes bursts, fractional rates, expiry, wandering and uneven ground in one scene, so a
// dependence on uninitialised data or changing order has many places to show.
std::vector<FogState> run_scene() {
  World world;
  Terrain hills;
  hills.size = 20.0f;
  hills.resolution = 21;
  hills.heights.resize(21 * 21);
  for (int i = 0; i < 21 * 21; ++i) hills.heights[i] = 0.3f * std::sin(0.7f * static_cast<float>(i));
  Entity ground = zem_scene::spawn_named(world, "hills", Transform{.translation = {0.0f, -0.5f, 0.0f}});
  world.insert(ground, std::move(hills));
  for (int i = 0; i < 5; ++i) {
    FogEmitter e;
    e.rate = 40.0f + 30.0f * static_cast<float>(i);
    e.burst = 10u * static_cast<std::uint32_t>(i);
    e.lifetime = 0.4f + 0.3f * static_cast<float>(i);
    e.turbulence = 1.5f;
    e.drift = {0.2f, -0.4f, 0.1f};
    Transform t;
    t.translation = {static_cast<float>(i) - 2.0f, 0.2f, 1.0f};
    t.rotation = glm::angleAxis(0.3f * static_cast<float>(i), glm::vec3(0.0f, 1.0f, 0.0f));
    spawn_emitter(world, e, t);
  }
  // Uneven frame times on purpose; 0.25 is the point where the clearance closes its whole gap in
  // one step.
  for (float dt : {0.016f, 0.033f, 0.25f, 0.1f, 0.016f, 0.2f, 0.05f, 0.016f}) update_fog(world, dt);
  std::vector<FogState> out;
  // Copies the states out, since the world ends with this function.
  for (Entity e : world.query<FogState>()) out.push_back(*world.get<FogState>(e));
  return out;
}

TEST(FogUpdate, TwoRunsAreBitIdentical) {
  const auto a = run_scene();
  const auto b = run_scene();
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  bool touched_ground = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].clouds.size(), b[i].clouds.size());
    // Comparing bytes is stricter than ==, which treats 0 and -0 as equal. It works because
    // FogCloud consists of floats without padding; a new member that brings padding would make
    // this comparison unreliable. The sizes have to match first.
    EXPECT_EQ(std::memcmp(a[i].clouds.data(), b[i].clouds.data(), a[i].clouds.size() * sizeof(FogCloud)), 0);
    EXPECT_EQ(a[i].rng_state, b[i].rng_state);
    for (const FogCloud& c : a[i].clouds) touched_ground |= c.clearance < 1.0f;
  }
  EXPECT_TRUE(touched_ground) << "the scene should exercise the terrain contact";
}

TEST(FogApp, EnteringAndLeavingPlayRemoveEveryState) {
  zem_core::App app;
  install_fog(app);
  Entity e = spawn_emitter(app.world, still_emitter(3));
  auto ages = [&] {
    std::vector<float> out;
    for (const FogCloud& c : app.world.get<FogState>(e)->clouds) out.push_back(c.age);
    return out;
  };
  app.paused = true;
  zem_core::app_tick(app, 0.1f);
  zem_core::app_tick(app, 0.1f);
  // While paused the preview runs: the first tick creates the clouds at age 0 and the second ages
  // them.
  EXPECT_EQ(ages(), std::vector<float>(3, 0.1f));
  app.paused = false;
  zem_core::app_tick(app, 0.1f);
  // Age 0 after the change to play shows that the preview's clouds were dropped and a new burst
  // was made in the same tick. Leaving play below does the same.
  EXPECT_EQ(ages(), std::vector<float>(3, 0.0f));
  zem_core::app_tick(app, 0.1f);
  EXPECT_EQ(ages(), std::vector<float>(3, 0.1f));
  app.paused = true;
  zem_core::app_tick(app, 0.1f);
  EXPECT_EQ(ages(), std::vector<float>(3, 0.0f));
}

}  // namespace
}  // namespace zem_fog

namespace zem_fog {
namespace {

using zem_gamesys::physics::BoxShape;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::PhysicsWorld;

// A still box of the given size at `at`, known to the physics world.
class FogColliders : public testing::Test {
protected:
  World world;
  void SetUp() override {
    world.insert_resource(zem_core::Time{});
    // The fog reads this resource for its collider queries; a world without it skips collider
    // contact altogether.
    world.insert_resource(PhysicsWorld(std::make_unique<zem_collider::ColliderWorld>()));
    world.insert_resource(zem_gamesys::physics::CollisionEvents{});
  }
  Entity box(glm::vec3 at, glm::vec3 size) {
    Entity e = zem_scene::spawn_named(world, "box", Transform{.translation = at});
    Collider c;
    c.shape = BoxShape{size};
    world.insert(e, c);
    // The step makes the new collider known to the physics world; without it the fog's queries
    // would not find the box.
    zem_collider::collision_step(world);
    return e;
  }
  // Returns a copy, so the result of one step can be compared with that of the next. The first
  // call for an emitter gives the newborn cloud, the second the cloud after its first move.
  FogCloud step_cloud(Entity emitter) {
    update_fog(world, 0.1f);
    return world.get<FogState>(emitter)->clouds.at(0);
  }
};

TEST_F(FogColliders, OverlappingCloudIsPushedAwayFromTheColliderAndFades) {
  box({0.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f});
  FogEmitter emitter = still_emitter(1);
  emitter.size = 1.0f;
  emitter.size_variation = 0.0f;
  // The box reaches from -1 to 1, so the cloud is born inside it. Having no velocity, it gets no
  // forward sweep, and the overlap alone acts.
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {0.8f, 0.0f, 0.0f}});
  const FogCloud born = step_cloud(e);
  const FogCloud moved = step_cloud(e);
  EXPECT_FLOAT_EQ(moved.clearance, 0.6f) << "contact factor 0, moved 0.4 of the way";
  // Dividing by strength and time leaves the unit direction of the push.
  const glm::vec3 push = (moved.velocity - born.velocity) / (1.25f * 0.1f);
  // The box is centred on the world origin, so the direction away from it is the cloud's own
  // position, normalised.
  const glm::vec3 away = glm::normalize(born.position);
  EXPECT_NEAR(glm::distance(push, away), 0.0f, 1e-5);
}

TEST_F(FogColliders, CloudHeadingForAColliderSlowsItsClearanceAndTurns) {
  box({0.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f});
  FogEmitter emitter = still_emitter(1);
  emitter.size = 1.0f;
  emitter.size_variation = 0.0f;
  emitter.drift = {2.0f, 0.0f, 0.0f};
  // With a radius of 0.5 the cloud ends near x = -1.7 and does not overlap the box, so the effect
  // comes from the sweep ahead.
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {-2.2f, 0.0f, 0.0f}});
  const FogCloud born = step_cloud(e);
  const FogCloud moved = step_cloud(e);
  // Sphere of 0.35 swept up to 2 units from x = -2.2 meets the face x = -1.
  const float reach = 2.0f;
  const float distance = -1.0f - born.position.x - 0.35f;
  // Without jitter this is (1.2 - 0.35) / 2 = 0.425, and the clearance becomes 0.77.
  const float c = distance / reach;
  EXPECT_NEAR(moved.clearance, 1.0f + (c - 1.0f) * 0.4f, 2e-3);
  EXPECT_LT(moved.velocity.x - born.velocity.x, -0.12f) << "turned back along the hit normal";

  // Without a physics world the clouds ignore colliders.
  world.remove_resource<PhysicsWorld>();
  // Dropping the state makes the emitter burst afresh, so the two steps below give a newborn cloud
  // and its first move.
  world.remove<FogState>(e);
  step_cloud(e);
  EXPECT_EQ(step_cloud(e).clearance, 1.0f);
}

TEST_F(FogColliders, TerrainCollidersAreLeftToTheGroundContact) {
  spawn_flat_terrain(world);
  zem_collider::collision_step(world);
  FogEmitter emitter = still_emitter(1);
  emitter.size = 1.0f;
  emitter.size_variation = 0.0f;
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {0.5f, 0.0f, 0.5f}});
  const FogCloud born = step_cloud(e);
  const FogCloud moved = step_cloud(e);
  // Only the ground factor counts: the overlap with the terrain's own body
  // does not zero the contact factor.
  const float g = std::clamp(born.position.y / 0.75f, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(moved.clearance, 1.0f + (g - 1.0f) * 0.4f);
  EXPECT_NEAR(moved.velocity.y - born.velocity.y, 0.125f, 1e-6);
  EXPECT_NEAR(moved.velocity.x - born.velocity.x, 0.0f, 1e-6);
}

TEST_F(FogColliders, SwitchedOffFogLosesItsClouds) {
  Entity e = spawn_emitter(world, still_emitter(6));
  update_fog(world, 0.1f);
  EXPECT_EQ(live(world, e), 6u);
  zem_gamesys::set_feature_disabled(world, e, "fog", true);
  update_fog(world, 0.1f);
  // The whole state goes, not just its clouds, which is why switching the fog back on bursts
  // again.
  EXPECT_FALSE(world.has<FogState>(e));
  // Feature names are matched without regard to case: "fog" switched it off, "FOG" switches it
  // back on.
  zem_gamesys::set_feature_disabled(world, e, "FOG", false);
  update_fog(world, 0.1f);
  EXPECT_EQ(live(world, e), 6u) << "back on: the burst again";
}

}  // namespace
}  // namespace zem_fog
