/*
 * Pins down the particle simulation, from the random seed up to whole app ticks. Most tests spawn
 * emitters in a bare World, call update_particles by hand and read the ParticleState back; the
 * ParticleApp tests run the play and preview systems through app_tick and switch the pause. A
 * burst particle has age 0 after the frame that launched it, so its age adds up only the later
 * frames that moved it. A burst comes only with a new state, which is why some tests remove the
 * state to get another one.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_particles/module.hpp"
#include "zem_particles/particles.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_particles {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_scene::GlobalTransform;
using zem_scene::Transform;

// A zero rate leaves the burst as the only source of particles, so counts are exact. The lifetime
// of 5 seconds outlasts the frames that the tests step through, unless a test overrides it.
ParticleEmitter burst_emitter(std::uint32_t burst) {
  ParticleEmitter e;
  e.rate = 0.0f;
  e.burst = burst;
  e.lifetime = 5.0f;
  return e;
}

Entity spawn_emitter(World& world, const ParticleEmitter& emitter, Transform t = {}) {
  Entity e = zem_scene::spawn_named(world, "emitter", t);
  world.insert(e, emitter);
  return e;
}

// Gives 0 both for a missing state and for an empty one. Tests that care about the difference ask
// world.has instead.
std::size_t live(const World& world, Entity e) {
  auto s = world.get<ParticleState>(e);
  return s ? s->live_particles.size() : 0;
}

// Scenes, the inspector and the renderer know the state and flags by these.
TEST(ParticleNames, StateAndFlagsKeepTheirRunTimeNames) {
  EXPECT_EQ(zem::type_name<ParticleState>(), "zem_particles::ParticleState");
  EXPECT_EQ(zem::type_name<ParticlePlayFlags>(), "zem_particles::ParticlePlayFlags");
}

TEST(ParticleRandom, EntityZeroDrawsTheDocumentedSequence) {
  zem_emitter::Lcg rng{zem_emitter::seed_for(0, 1)};
  EXPECT_EQ(rng.state, 1u);
  EXPECT_FLOAT_EQ(rng.next(), 0.23645550f);
  EXPECT_FLOAT_EQ(rng.next(), 0.36927062f);
  // The generation plays no part in the seed; the index does.
  EXPECT_EQ(zem_emitter::seed_for(3, 1), 3u * 2654435761u + 1u);
}

TEST(ParticleUpdate, EntityZeroLaunchesAlongTheDocumentedCone) {
  World world;
  ParticleEmitter emitter = burst_emitter(1);
  emitter.speed = 2.0f;
  emitter.spread_degrees = 90.0f;
  emitter.direction = {0.0f, 1.0f, 0.0f};
  Entity e = spawn_emitter(world, emitter, Transform{.translation = {1.0f, 2.0f, 3.0f}});
  // The expected numbers below come from the seed of index 0, so another index would make them
  // meaningless.
  ASSERT_EQ(e.index, 0u);
  update_particles(world, 0.1f);

  auto state = world.get<ParticleState>(e);
  ASSERT_EQ(state->live_particles.size(), 1u);
  const Particle& p = state->live_particles[0];
  // Axis +Y: basis b1 = (1, 0, 0), b2 = (0, 0, -1); the cap of 90 degrees
  // has w = 1, so cos(theta) = 1 - d1 and phi = d2 x 2pi.
  const double cos_t = 1.0 - 0.23645550;
  const double sin_t = std::sqrt(1.0 - cos_t * cos_t);
  const double phi = 0.36927062 * 2.0 * 3.14159265358979;
  // With the first draw, cos(theta) is about 0.7635, so at speed 2 the upward part is about 1.527.
  // The minus sign on z comes from b2 pointing along -Z.
  EXPECT_NEAR(p.velocity.x, 2.0 * sin_t * std::cos(phi), 1e-5);
  EXPECT_NEAR(p.velocity.y, 2.0 * cos_t, 1e-5);
  EXPECT_NEAR(p.velocity.z, -2.0 * sin_t * std::sin(phi), 1e-5);
  EXPECT_EQ(p.position, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(p.age, 0.0f);
  EXPECT_EQ(p.lifetime, 5.0f);
  // Exactly two draws, one for theta and one for phi. A burst particle must not take the third
  // draw, which only rate-driven ones use for their time of birth.
  EXPECT_EQ(state->rng_state, [] {
    zem_emitter::Lcg r{1};
    r.next();
    r.next();
    return r.state;
  }());
}

TEST(ParticleUpdate, BudgetFillsTheFirstSixteenEmittersInEntityOrder) {
  World world;
  std::vector<Entity> emitters;
  // Each burst of 2000 is cut to the emitter limit of 1024, and 16 x 1024 = 16384 uses up the
  // whole budget, so the last four emitters get nothing.
  for (int i = 0; i < 20; ++i) emitters.push_back(spawn_emitter(world, burst_emitter(2000)));
  // Insertion order of the state storage must not decide: move entity 3's
  // emitter to the end of the emitter storage.
  world.insert(emitters[3], *world.remove<ParticleEmitter>(emitters[3]));
  update_particles(world, 0.1f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(live(world, emitters[i]), i < 16 ? 1024u : 0u) << "emitter " << i;

  // Freed particles become available to later emitters in the same frame.
  world.get_mut<ParticleEmitter>(emitters[0])->enabled = false;
  update_particles(world, 0.1f);
  // Switching emitter 0 off frees 1024 particles. Emitter 16 can't use them, because it already
  // received its state, though an empty one, in the first frame and has no rate. Emitter 17 takes
  // them once its state is removed.
  EXPECT_EQ(live(world, emitters[0]), 0u);
  EXPECT_EQ(live(world, emitters[16]), 0u) << "not new any more: no burst";
  world.remove<ParticleState>(emitters[17]);
  update_particles(world, 0.1f);
  EXPECT_EQ(live(world, emitters[17]), 1024u) << "a removed state starts anew with its burst";
}

// A scene with rate-driven and burst emitters, turned and moving frames and
// gravity; returns every state after a run of uneven frames.
std::vector<ParticleState> run_scene() {
  World world;
  for (int i = 0; i < 6; ++i) {
    ParticleEmitter e;
    // The settings vary with i so that the run covers many paths: rates from 300 to 1150, bursts
    // on odd emitters only, lifetimes from 0.3 to 1.3 seconds and spreads from 0 to 75 degrees.
    e.rate = 300.0f + 170.0f * static_cast<float>(i);
    e.burst = i % 2 ? 40 : 0;
    e.lifetime = 0.3f + 0.2f * static_cast<float>(i);
    e.speed = 3.0f;
    e.spread_degrees = 15.0f * static_cast<float>(i);
    e.direction = {0.3f, 1.0f, -0.2f * static_cast<float>(i)};
    e.gravity = {0.0f, -9.81f, 0.5f};
    Transform t;
    t.translation = {static_cast<float>(i), 0.5f, -1.0f};
    t.rotation = glm::angleAxis(0.4f * static_cast<float>(i), glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
    spawn_emitter(world, e, t);
  }
  // The frames add up to 0.689 seconds, longer than the lifetimes of the first two emitters (0.3
  // and 0.5), so the run includes expiry as well as launches.
  const float frames[] = {0.016f, 0.033f, 0.25f, 0.008f, 0.1f, 0.016f, 0.05f, 0.2f, 0.016f};
  for (float dt : frames) update_particles(world, dt);
  std::vector<ParticleState> out;
  for (Entity e : world.query<ParticleState>()) out.push_back(*world.get<ParticleState>(e));
  return out;
}

TEST(ParticleUpdate, TwoRunsAreBitIdentical) {
  const auto a = run_scene();
  const auto b = run_scene();
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(a.size(), b.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].live_particles.size(), b[i].live_particles.size());
    total += a[i].live_particles.size();
    // A byte comparison is stricter than ==, which treats 0 and -0 as equal. It relies on Particle
    // being nothing but floats without padding between them.
    EXPECT_EQ(std::memcmp(a[i].live_particles.data(), b[i].live_particles.data(),
                          a[i].live_particles.size() * sizeof(Particle)),
              0);
    EXPECT_EQ(std::memcmp(&a[i].spawn_accumulator, &b[i].spawn_accumulator, sizeof(float)), 0);
    EXPECT_EQ(a[i].rng_state, b[i].rng_state);
  }
  // Guards against two empty runs passing as identical.
  EXPECT_GT(total, 100u);
}

TEST(ParticleUpdate, FrameTimesThatAreNotPositiveAndFiniteChangeNothing) {
  for (float dt : {0.0f, -0.1f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    World world;
    Entity a = spawn_emitter(world, burst_emitter(10));
    update_particles(world, 0.1f);
    const ParticleState before = *world.get<ParticleState>(a);
    // A state without an emitter is removed by the next valid update. Its survival below shows
    // that a bad dt skips the cleanup too, not just the movement.
    Entity stale = zem_scene::spawn_named(world, "no emitter", {});
    world.insert(stale, ParticleState{});
    update_particles(world, dt);
    EXPECT_EQ(*world.get<ParticleState>(a), before) << dt;
    EXPECT_TRUE(world.has<ParticleState>(stale)) << "no removal either, dt " << dt;
    // An ordinary frame now removes the stale state, which proves that only the bad dt had kept
    // it.
    update_particles(world, 0.1f);
    EXPECT_FALSE(world.has<ParticleState>(stale));
  }
}

TEST(ParticleUpdate, BallisticFlightIsExactWhateverTheSteps) {
  World world;
  ParticleEmitter emitter = burst_emitter(1);
  emitter.spread_degrees = 0.0f;
  emitter.speed = 4.0f;
  emitter.direction = {1.0f, 1.0f, 0.0f};
  emitter.gravity = {0.0f, -9.81f, 0.0f};
  Entity e = spawn_emitter(world, emitter);
  // This frame only launches: the particle ends it at age 0, so its 0.05 seconds are missing from
  // t below.
  update_particles(world, 0.05f);
  const glm::vec3 v = world.get<ParticleState>(e)->live_particles[0].velocity;
  // Spread 0: exactly speed along the axis.
  const float c = 4.0f * (1.0f / std::sqrt(2.0f));
  EXPECT_NEAR(v.x, c, 1e-6);
  EXPECT_NEAR(v.y, c, 1e-6);
  EXPECT_EQ(v.z, 0.0f);
  for (float dt : {0.1f, 0.25f, 0.013f, 0.2f, 0.037f}) update_particles(world, dt);
  const float t = 0.1f + 0.25f + 0.013f + 0.2f + 0.037f;
  const Particle& p = world.get<ParticleState>(e)->live_particles[0];
  // The five uneven steps add up to 0.6 seconds. One formula for the whole time must give the same
  // place as the steps, with gravity alone accounting for a drop of 9.81 x 0.36 / 2, about 1.77.
  EXPECT_NEAR(p.age, t, 1e-6);
  EXPECT_NEAR(p.position.x, v.x * t, 1e-5);
  EXPECT_NEAR(p.position.y, v.y * t - 9.81f * t * t / 2.0f, 1e-5);
  EXPECT_NEAR(p.velocity.y, v.y - 9.81f * t, 1e-5);
}

TEST(ParticleUpdate, DegenerateDirectionUsesUpAndValuesAreClamped) {
  World world;
  ParticleEmitter emitter = burst_emitter(3);
  emitter.spread_degrees = -20.0f;  // 0
  emitter.direction = {0.0f, 0.0f, 0.0f};
  emitter.speed = 5000.0f;  // 1000
  emitter.lifetime = 0.0f;  // 0.01
  Entity e = spawn_emitter(world, emitter);
  update_particles(world, 0.005f);
  for (const Particle& p : world.get<ParticleState>(e)->live_particles) {
    // Exact equality works because a spread clamped to 0 makes the cap 0, so the cosine is exactly
    // 1, the sine is 0 and the velocity is just axis times speed.
    EXPECT_EQ(p.velocity, glm::vec3(0.0f, 1000.0f, 0.0f));
    EXPECT_EQ(p.lifetime, 0.01f);
  }
  // A negative speed launches at rest.
  world.get_mut<ParticleEmitter>(e)->speed = -5.0f;
  // Speed is read only at launch, so the state has to go before the new value can show in a fresh
  // burst.
  world.remove<ParticleState>(e);
  update_particles(world, 0.005f);
  EXPECT_EQ(world.get<ParticleState>(e)->live_particles[0].velocity, glm::vec3(0.0f));
}

TEST(ParticleUpdate, WholeSphereCoversBothHemispheres) {
  World world;
  ParticleEmitter emitter = burst_emitter(400);
  emitter.spread_degrees = 180.0f;
  emitter.speed = 1.0f;
  Entity e = spawn_emitter(world, emitter);
  update_particles(world, 0.01f);
  int below = 0;
  for (const Particle& p : world.get<ParticleState>(e)->live_particles) {
    EXPECT_NEAR(glm::length(p.velocity), 1.0f, 1e-5);
    below += p.velocity.y < 0.0f;
  }
  // Over a whole sphere about half of the 400 particles should head down, whichever way the axis
  // points. The bounds lie 80 either side of 200, eight standard deviations of 10, and the fixed
  // seed keeps the result the same from run to run.
  EXPECT_GT(below, 120);
  EXPECT_LT(below, 280);
}

TEST(ParticleUpdate, RateCarriesFractionsAndCapsAtTheEmitterLimit) {
  World world;
  ParticleEmitter slow;
  slow.rate = 2.5f;
  slow.burst = 0;
  slow.lifetime = 60.0f;
  ParticleEmitter fast = slow;
  fast.rate = 20000.0f;  // 10240
  Entity a = spawn_emitter(world, slow);
  Entity b = spawn_emitter(world, fast);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 8; ++i) {
    update_particles(world, 0.1f);
    counts.push_back(live(world, a));
  }
  // 2.5 per second over 0.1 seconds is a quarter of a particle per frame. The fraction has to
  // survive between frames for the first to appear in the fourth frame and the second in the
  // eighth.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 1, 2}));
  // The clamped rate of 10240 yields about 1024 in a single frame, and with a lifetime of 60
  // seconds none expire, so the later frames run into the emitter limit.
  EXPECT_EQ(live(world, b), 1024u);

  // Rate-driven particles are born inside the frame, on their trajectory.
  World w2;
  ParticleEmitter steady = slow;
  steady.rate = 500.0f;
  steady.gravity = {0.0f, -10.0f, 0.0f};
  Entity c = spawn_emitter(w2, steady);
  update_particles(w2, 0.1f);
  const auto& ps = w2.get<ParticleState>(c)->live_particles;
  ASSERT_EQ(ps.size(), 50u);
  for (const Particle& p : ps) {
    EXPECT_GE(p.age, 0.0f);
    EXPECT_LE(p.age, 0.1f);
    // Takes gravity's share back out to recover the launch velocity, then rebuilds the position
    // from it. The emitter sits at the origin, so no starting point has to be added.
    const glm::vec3 v0 = p.velocity - glm::vec3(0.0f, -10.0f, 0.0f) * p.age;
    const glm::vec3 expected = v0 * p.age + glm::vec3(0.0f, -5.0f, 0.0f) * p.age * p.age;
    EXPECT_NEAR(glm::length(p.position - expected), 0.0f, 1e-5);
  }
}

TEST(ParticleUpdate, SwitchedOffEmittersLoseTheirParticles) {
  World world;
  Entity disabled_feature = spawn_emitter(world, burst_emitter(4));
  Entity inactive_parent = zem_scene::spawn_named(world, "parent", {});
  Entity child = spawn_emitter(world, burst_emitter(4));
  zem_scene::set_parent(world, child, inactive_parent, 0);
  Entity no_global = zem_scene::spawn_named(world, "frozen", {});
  world.insert(no_global, burst_emitter(4));
  update_particles(world, 0.1f);
  EXPECT_EQ(live(world, disabled_feature), 4u);
  EXPECT_EQ(live(world, child), 4u);

  // The feature is called "Particles" in the simulation, so the upper-case name here also shows
  // that letter case doesn't matter.
  zem_gamesys::set_feature_disabled(world, disabled_feature, "PARTICLES", true);
  world.insert(inactive_parent, zem_scene::Inactive{});
  world.remove<GlobalTransform>(no_global);
  // A copy taken before the update, to compare against afterwards. Unlike the two switched-off
  // emitters, one without a GlobalTransform keeps its state, and its particles neither move nor
  // age.
  const ParticleState frozen = *world.get<ParticleState>(no_global);
  update_particles(world, 0.1f);
  EXPECT_FALSE(world.has<ParticleState>(disabled_feature));
  EXPECT_FALSE(world.has<ParticleState>(child));
  EXPECT_EQ(*world.get<ParticleState>(no_global), frozen) << "without GlobalTransform the state waits unchanged";

  // Back on: the burst again.
  world.remove<zem_scene::Inactive>(inactive_parent);
  update_particles(world, 0.1f);
  EXPECT_EQ(live(world, child), 4u);
}

// App-level switching between play and preview.
class ParticleApp : public testing::Test {
protected:
  zem_core::App app;
  Entity emitter;
  // Installing comes first, so that the systems and their flags exist before any tick. The 60
  // second lifetime rules out expiry, so the ages show purely how often the particles were moved
  // or wiped.
  void SetUp() override {
    install_particles(app);
    ParticleEmitter e = burst_emitter(5);
    e.lifetime = 60.0f;
    emitter = spawn_emitter(app.world, e);
  }
  // The emitter must already have a state, so call this only after a tick that launched its burst.
  std::vector<float> ages() {
    std::vector<float> out;
    for (const Particle& p : app.world.get<ParticleState>(emitter)->live_particles) out.push_back(p.age);
    return out;
  }
};

TEST_F(ParticleApp, FirstPlayTickAndFirstPausedTickClearEveryState) {
  const std::vector<float> fresh(5, 0.0f);
  app.paused = true;
  zem_core::app_tick(app, 0.1f);  // preview launches the burst
  EXPECT_EQ(ages(), fresh);
  zem_core::app_tick(app, 0.1f);  // preview moves it on
  EXPECT_EQ(ages(), std::vector<float>(5, 0.1f));
  Entity other = zem_scene::spawn_named(app.world, "other", {});
  app.world.insert(other, burst_emitter(2));

  app.paused = false;
  zem_core::app_tick(app, 0.1f);  // play: every state wiped, bursts again
  EXPECT_EQ(ages(), fresh);
  EXPECT_TRUE(app.world.resource<ParticlePlayFlags>()->was_playing);
  EXPECT_FALSE(app.world.resource<ParticlePlayFlags>()->ran_this_frame) << "taken by the preview system";
  zem_core::app_tick(app, 0.1f);
  // An age of 0.2 here would mean that the preview had moved the particles as well in the same
  // frame.
  EXPECT_EQ(ages(), std::vector<float>(5, 0.1f)) << "moved once, by the play system only";

  app.paused = true;
  zem_core::app_tick(app, 0.1f);  // first paused tick: wiped again
  EXPECT_EQ(ages(), fresh);
  EXPECT_EQ(live(app.world, other), 2u);
  EXPECT_FALSE(app.world.resource<ParticlePlayFlags>()->was_playing);
}

TEST_F(ParticleApp, TimeScaleZeroFreezesPlayAndNoFlagsMeansNoPreview) {
  zem_core::app_tick(app, 0.1f);
  // The play system now gets a delta of 0 and changes nothing. The preview uses the unscaled
  // delta, so the ages stay at 0 only if it still sees that play had its turn this frame.
  app.world.resource_mut<zem_core::Time>()->time_scale = 0.0f;
  zem_core::app_tick(app, 0.1f);
  EXPECT_EQ(ages(), std::vector<float>(5, 0.0f));

  app.world.remove_resource<ParticlePlayFlags>();
  app.paused = true;
  zem_core::app_tick(app, 0.1f);
  EXPECT_EQ(ages(), std::vector<float>(5, 0.0f)) << "the preview does nothing without its flags";
  app.paused = false;
  app.world.resource_mut<zem_core::Time>()->time_scale = 1.0f;
  zem_core::app_tick(app, 0.1f);
  // With the flags gone, the switch from paused to playing goes unnoticed. A wipe would have
  // launched a new burst at age 0, whereas 0.1 shows that the old particles simply moved on.
  EXPECT_EQ(ages(), std::vector<float>(5, 0.1f)) << "the play system steps without clearing";
}

}  // namespace
}  // namespace zem_particles
