/*
 * Runs whole frames of collision_step and checks what they leave behind: positions written back to
 * entities, contact events, touching lists and the identity of built bodies. A frame picks up
 * changes to entities, runs as many fixed steps as the accumulated time allows, and publishes the
 * events for that frame. Tests usually tick once to get bodies, change a component or issue a
 * command, then tick again and look at the difference. A changed build_id means that the body was
 * rebuilt, and an unchanged one that it was kept. Later tests cover reset, a foreign physics
 * world, installation into an app and the options of a body.
 */
#include <algorithm>
#include <cmath>

#include "zem_collider/module.hpp"
#include "zem_collider/testing/physics_fixture.hpp"

namespace zem_collider::testing {
namespace {

using Step = PhysicsFixture;

TEST_F(Step, DynamicCubeFallsRestsAndReportsOneStartedContact) {
  Entity floor = ground();
  Entity cube = spawn({0.0f, 2.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  // The cube's bottom starts 1.5 above the ground and lands after about 0.55 s, so two seconds
  // leave time to settle. One event in total means that resting creates no repeats.
  auto events = run(120);

  EXPECT_NEAR(position(cube).y, 0.5f, 0.03f);
  ASSERT_EQ(events.size(), 1u);
  const CollisionEvent& ev = events[0];
  EXPECT_TRUE(ev.started);
  EXPECT_FALSE(ev.trigger);
  EXPECT_GT(ev.impulse, 0.0f);
  // The normal points from a towards b.
  const float toward_b = (ev.a == floor) ? 1.0f : -1.0f;
  // Which of the two becomes a is not fixed, so the expected sign follows the event: up when the
  // floor is a, down when the cube is.
  EXPECT_NEAR(ev.normal.y, toward_b, 1e-3f);
  EXPECT_NEAR(ev.point.y, 0.0f, 0.05f);
  EXPECT_EQ(physics->touching_entities(cube), std::vector<Entity>{floor});
  EXPECT_EQ(physics->touching_entities(floor), std::vector<Entity>{cube});
}

TEST_F(Step, DisabledWorldKeepsBodiesStillButStillReportsContacts) {
  physics->enabled = false;
  Entity cube = spawn({0.0f, 2.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  Entity pusher = spawn({3.0f, 2.0f, 0.0f}, box_collider(glm::vec3(1.0f)));
  run(30);
  EXPECT_EQ(position(cube), glm::vec3(0.0f, 2.0f, 0.0f));
  // While the world is disabled even a body declared Dynamic is not simulated; it follows its
  // entity.
  EXPECT_FALSE(physics->is_dynamic(cube));

  // A script moves the pusher into the cube: both only follow their
  // entities, and the contact is still reported.
  world.get_mut<Transform>(pusher)->translation.x = 0.8f;
  auto events = run(2);
  // The centres are 0.8 apart and the half sizes add up to 1, so the boxes overlap by 0.2. The
  // second frame must not report the pair again.
  ASSERT_EQ(count_events(events, true, false), 1);
  EXPECT_EQ(position(cube), glm::vec3(0.0f, 2.0f, 0.0f));
}

TEST_F(Step, KinematicColliderPushesDynamicBodyAndIsNeverMovedByPhysics) {
  ground();
  Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  // Without a RigidBody the collider follows its Transform and can push, but it takes no push in
  // return.
  Entity pusher = spawn({-2.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)));
  run(10);
  for (int i = 0; i < 60; ++i) {
    world.get_mut<Transform>(pusher)->translation.x += 0.05f;
    tick();
  }
  // Sixty moves of 0.05 add 3 to the start at -2. A physics write-back to the pusher would disturb
  // this sum.
  EXPECT_NEAR(position(pusher).x, 1.0f, 1e-5f);
  EXPECT_GT(position(cube).x, 1.4f);
}

TEST_F(Step, WriteBackIsRelativeToTheParent) {
  ground();
  Entity parent = spawn({10.0f, 3.0f, 0.0f}, std::nullopt);
  Entity cube = spawn({0.0f, 2.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  // Parented before the first tick, so the body is built at the combined position (10, 5, 0).
  zem_scene::set_parent(world, cube, parent, 0);
  run(120);
  // World position (10, 0.5, 0): local y = 0.5 - 3.
  EXPECT_NEAR(position(cube).x, 0.0f, 0.01f);
  EXPECT_NEAR(position(cube).y, -2.5f, 0.03f);
  // The global matrix must be up to date after the frame as well; column 3 holds the world
  // translation.
  EXPECT_NEAR(world.get<zem_scene::GlobalTransform>(cube)->matrix[3].y, 0.5f, 0.03f);
}

TEST_F(Step, NonFinitePoseKeepsWhatTheEntityHad) {
  Entity cube = spawn({0.0f, 2.0f, 0.0f}, box_collider(glm::vec3(1.0f)));
  tick();
  const auto id = physics->build_id(cube);
  ASSERT_TRUE(id);
  world.get_mut<Transform>(cube)->translation.x = std::nanf("");
  run(3);
  // A NaN position neither rebuilds nor removes the body. The ray below finds it at its last
  // finite pose.
  EXPECT_EQ(physics->build_id(cube), id);
  auto hit = physics->cast_ray({0.0f, 10.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, std::nullopt, kAllLayers, 100.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, cube);
}

TEST_F(Step, RigidBodyWithoutColliderGetsNothing) {
  Entity e = spawn({0.0f, 2.0f, 0.0f}, std::nullopt, body_of(BodyKind::Dynamic));
  run(10);
  // The collider supplies the shape, so a RigidBody alone is ignored and the entity stays where it
  // was.
  EXPECT_FALSE(physics->has_body(e));
  EXPECT_EQ(position(e), glm::vec3(0.0f, 2.0f, 0.0f));
}

TEST_F(Step, FixedStepCountFollowsTheCappedAccumulator) {
  Entity cube = spawn({0.0f, 10.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  // 0.01 is shorter than a step of 1/60 (about 0.0167).
  tick(0.01f);  // no step: carried over
  EXPECT_NEAR(physics->accumulator(), 0.01f, 1e-6f);
  EXPECT_EQ(position(cube).y, 10.0f);
  // 0.01 + 0.25 would be fifteen steps, but five run and the remainder is thrown away, so a long
  // frame causes no catch-up in later ones.
  tick(0.25f);  // capped at five steps, the rest dropped
  EXPECT_NEAR(physics->accumulator(), 0.0f, 1e-5f);
  // Five steps of free fall from rest.
  const float h = 1.0f / 60.0f;
  // Velocity is updated before position, so step n moves n * g * h * h, and 1 + 2 + 3 + 4 + 5 =
  // 15.
  EXPECT_NEAR(position(cube).y, 10.0f - 9.81f * h * h * 15.0f, 2e-3f);

  // A step of 0.1 s with frames of 1/60 s runs every sixth frame.
  physics->time_step = 0.1f;
  // A frame without elapsed time lets the new step length take effect before the starting height
  // is read.
  tick(0.0f);
  const float before = position(cube).y;
  // Five frames add up to 0.083, still short of 0.1; the sixth reaches it.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(position(cube).y, before);
  tick();
  EXPECT_LT(position(cube).y, before);
}

TEST_F(Step, MovingADynamicBodyByHandTeleportsIt) {
  physics->set_gravity(glm::vec3(0.0f));
  Entity cube = spawn({0.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  tick();
  physics->set_linear_velocity(cube, {0.0f, 0.0f, 1.0f});
  world.get_mut<Transform>(cube)->translation.x = 5.0f;
  tick();
  // The body is moved to the new place and keeps its velocity; a teleport does not count as
  // motion.
  EXPECT_NEAR(position(cube).x, 5.0f, 1e-5f);
  EXPECT_NEAR(physics->linear_velocity(cube)->z, 1.0f, 1e-5f);
  // A tiny nudge does not reach the body.
  const glm::vec3 at = position(cube);
  world.get_mut<Transform>(cube)->translation.x += 0.00005f;
  // Stops the body so that the nudge is the only change in the next frame.
  physics->set_linear_velocity(cube, glm::vec3(0.0f));
  tick();
  // The entity keeps its nudge: a body that did not move does not overwrite the Transform with its
  // own pose.
  EXPECT_NEAR(position(cube).x, at.x + 0.00005f, 1e-6f);
}

// Events do not promise which entity is a and which is b, so both orders are accepted.
bool same_pair(const CollisionEvent& ev, Entity x, Entity y) {
  return (ev.a == x && ev.b == y) || (ev.a == y && ev.b == x);
}

// Bodies at rest keep their pairs without new events; moving one of them by
// hand ends only its own pair, and it begins again when it lands.
TEST_F(Step, RestingPairsStayQuietUntilOneIsMovedByHand) {
  Entity floor = ground();
  std::vector<Entity> cubes;
  for (float x : {-3.0f, 0.0f, 3.0f})
    cubes.push_back(spawn({x, 0.6f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic)));
  // Each cube drops 0.1 onto the floor and may begin its contact once; a bounce that broke and
  // renewed it would raise the count.
  EXPECT_EQ(count_events(run(240), true, false), 3);
  EXPECT_TRUE(run(60).empty());

  world.get_mut<Transform>(cubes[1])->translation.y = 5.0f;
  // The end is reported in the very frame of the move, and the two other cubes add nothing.
  auto lifted = tick();
  ASSERT_EQ(lifted.size(), 1u);
  EXPECT_FALSE(lifted[0].started);
  EXPECT_TRUE(same_pair(lifted[0], floor, cubes[1]));

  auto landed = run(120);
  // The fall of 4.5 takes just under a second, so 120 frames cover the landing.
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(landed[0].started);
  EXPECT_TRUE(same_pair(landed[0], floor, cubes[1]));
  auto touching = physics->touching_entities(floor);
  std::sort(touching.begin(), touching.end());
  // The cubes were spawned in ascending entity order, so sorting the touching list is enough to
  // compare the two.
  EXPECT_EQ(touching, cubes);
  EXPECT_NEAR(position(cubes[1]).y, 0.5f, 0.03f);
}

// Contacts of sleeping bodies are kept without being read; whatever wakes
// a body (a command, another body landing on it) brings its pairs back into
// the events.
TEST_F(Step, SleepingBodiesKeepTheirContactsAndWakeIntoEvents) {
  Entity floor = ground();
  Entity a = spawn({0.0f, 0.6f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  EXPECT_EQ(count_events(run(300), true, false), 1);
  EXPECT_TRUE(run(60).empty());

  // Woken by an impulse: it leaves the floor and lands again.
  physics->apply_impulse(a, {0.0f, 6.0f, 0.0f});
  auto hop = run(240);
  // Exactly one end and one start, in that order: the contact kept through sleep has to end
  // properly before the landing can begin a new one.
  ASSERT_EQ(hop.size(), 2u);
  EXPECT_FALSE(hop[0].started);
  EXPECT_TRUE(same_pair(hop[0], floor, a));
  EXPECT_TRUE(hop[1].started);
  EXPECT_TRUE(same_pair(hop[1], floor, a));
  EXPECT_TRUE(run(120).empty());

  // A box dropped onto the sleeping one: only the new pair begins, and the
  // sleeping box keeps touching the floor.
  Entity b = spawn({0.0f, 3.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  auto stacked = run(300);
  // Waking a must not report its contact with the floor a second time, since that pair never
  // ended.
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_TRUE(stacked[0].started);
  EXPECT_TRUE(same_pair(stacked[0], a, b));
  EXPECT_EQ(physics->touching_entities(floor), std::vector<Entity>{a});
  // The touching list comes in entity order, so the expected pair is built with min and max.
  EXPECT_EQ(physics->touching_entities(a), (std::vector<Entity>{std::min(floor, b), std::max(floor, b)}));
  EXPECT_NEAR(position(b).y, 1.5f, 0.05f);
  EXPECT_TRUE(run(60).empty());
}

TEST_F(Step, ChangedInputsRebuildAndUnchangedNaNDoesNot) {
  Entity floor = ground();
  Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  run(5);
  const auto first = physics->build_id(cube);
  ASSERT_TRUE(first);
  ASSERT_EQ(physics->touching_entities(cube).size(), 1u);

  // A new friction rebuilds; the contact ends and begins again.
  world.get_mut<Collider>(cube)->friction = 0.3f;
  auto events = tick();
  EXPECT_NE(physics->build_id(cube), first);
  ASSERT_GE(events.size(), 1u);
  // The old body's contact ends before the new body's begins, both within one frame, so a listener
  // that counts contacts stays balanced.
  EXPECT_FALSE(events[0].started);
  EXPECT_EQ(std::minmax(events[0].a, events[0].b), std::minmax(floor, cube));
  EXPECT_EQ(count_events(events, true, false), 1);

  // NaN compares equal to itself bit for bit: one rebuild, then none.
  world.get_mut<Collider>(cube)->friction = std::nanf("");
  world.get_mut<RigidBody>(cube)->linear_damping = std::nanf("");
  tick();
  const auto after_nan = physics->build_id(cube);
  run(5);
  EXPECT_EQ(physics->build_id(cube), after_nan);

  // Scale: 0.001 on one axis rebuilds; 0.00005 does not.
  world.get_mut<Transform>(cube)->scale.x = 1.00005f;
  tick();
  // A scale change this small is below the tolerance, so rounding noise in a Transform does not
  // cost a rebuild.
  EXPECT_EQ(physics->build_id(cube), after_nan);
  world.get_mut<Transform>(cube)->scale.x = 1.001f;
  tick();
  EXPECT_NE(physics->build_id(cube), after_nan);
}

TEST_F(Step, PartnerLosingItsBodyStillEndsTheContact) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*remove)(zem_ecs::World&, Entity);
  };
  const Case cases[] = {
      {"despawned", [](zem_ecs::World& w, Entity e) { zem_scene::despawn_recursive(w, e); }},
      {"deactivated", [](zem_ecs::World& w, Entity e) { w.insert(e, zem_scene::Inactive{}); }},
      {"collider switched off",
       [](zem_ecs::World& w, Entity e) { w.insert(e, zem_gamesys::DisabledFeatures{{"collider"}}); }},
      {"collider removed", [](zem_ecs::World& w, Entity e) { w.remove<Collider>(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without bodies or contacts from the one before it.
    reset_physics(world);
    Entity floor = ground();
    Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
    run(5);
    // The contact must exist first, otherwise the missing end event would say nothing about the
    // removal.
    ASSERT_EQ(physics->touching_entities(floor), std::vector<Entity>{cube});
    c.remove(world, cube);
    auto events = tick();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].started);
    // The event still names the entity that lost its body, even when that entity has been
    // despawned, so a listener must not assume that both sides are alive.
    EXPECT_EQ(std::minmax(events[0].a, events[0].b), std::minmax(floor, cube));
    EXPECT_TRUE(physics->touching_entities(floor).empty());
    // The entities outlive a reset of the physics world; left in place, they would get bodies
    // again in the next case.
    zem_scene::despawn_recursive(world, floor);
    zem_scene::despawn_recursive(world, cube);
  }
}

TEST_F(Step, TriggersReportOverlapWithoutPointNormalOrImpulse) {
  Entity a = spawn({0.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f), true));
  Entity b = spawn({3.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f), true));
  // Three apart, the unit boxes have a gap of 2 between them.
  EXPECT_TRUE(run(3).empty());
  world.get_mut<Transform>(b)->translation.x = 0.5f;
  auto events = run(3);
  ASSERT_EQ(events.size(), 1u);
  // The event's own a and b are reused to leave their order open; the other fields must be zero
  // apart from the two flags.
  EXPECT_EQ(events[0], (CollisionEvent{events[0].a, events[0].b, {}, {}, 0.0f, true, true}));
  EXPECT_EQ(physics->touching_entities(a), std::vector<Entity>{b});
  world.get_mut<Transform>(b)->translation.x = 3.0f;
  events = run(3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].started);
  EXPECT_TRUE(events[0].trigger);
}

TEST_F(Step, OverlapBeginningAndEndingWithinOneFrameGivesBothEvents) {
  physics->set_gravity(glm::vec3(0.0f));
  Entity gate = spawn({5.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f), true));
  Entity ball = spawn({3.0f, 0.0f, 0.0f}, sphere_collider(0.1f), body_of(BodyKind::Dynamic));
  tick();
  physics->set_linear_velocity(ball, {60.0f, 0.0f, 0.0f});  // 1 m per step
  auto events = tick(0.25f);                                // five steps: in at the second, out at the third
  // The ball stands at 4, 5, 6, 7 and 8 after the five steps and the gate spans 4.5 to 5.5.
  // Comparing only the start and the end of the frame would miss the pass.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].started);
  EXPECT_FALSE(events[1].started);
  for (const auto& ev : events) {
    EXPECT_TRUE(ev.trigger);
    EXPECT_EQ(std::minmax(ev.a, ev.b), std::minmax(gate, ball));
  }
  EXPECT_TRUE(physics->touching_entities(gate).empty());
}

TEST_F(Step, PhysicsSwitchedOffFollowsEntityAndSwitchingBackRebuildsDynamic) {
  Entity cube = spawn({0.0f, 5.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  // The feature is matched without regard to case. Switching off physics keeps the body for
  // queries and contacts, unlike switching off the collider, which removes it.
  world.insert(cube, zem_gamesys::DisabledFeatures{{"PHYSICS"}});
  run(10);
  EXPECT_TRUE(physics->has_body(cube));
  EXPECT_FALSE(physics->is_dynamic(cube));
  EXPECT_EQ(position(cube).y, 5.0f);
  // Moved while still switched off, so the dynamic body has to start from 7 and not from 5.
  world.get_mut<Transform>(cube)->translation.y = 7.0f;
  world.remove<zem_gamesys::DisabledFeatures>(cube);
  run(10);
  EXPECT_TRUE(physics->is_dynamic(cube));
  EXPECT_LT(position(cube).y, 7.0f);
  // Ten steps of free fall from 7 cover about 0.15, which ends near 6.85.
  EXPECT_GT(position(cube).y, 6.0f);
}

TEST_F(Step, ResetEmptiesEverythingAndTheNextStepRebuildsFresh) {
  ground();
  Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  run(5);
  const auto before = physics->build_id(cube);
  physics->set_gravity({0.0f, -1.0f, 0.0f});
  physics->time_step = 0.02f;
  // Queued for an entity that has no body, so that the reset has a pending command to drop.
  physics->set_linear_velocity(Entity{999, 0}, glm::vec3(1.0f));
  reset_physics(world);
  EXPECT_TRUE(world.resource<CollisionEvents>()->events.empty());
  EXPECT_EQ(physics->body_count(), 0u);
  EXPECT_EQ(physics->pending_command_count(), 0u);
  EXPECT_EQ(physics->accumulator(), 0.0f);
  EXPECT_TRUE(physics->touching_entities(cube).empty());
  // Settings survive the reset: gravity, step length and the enabled switch stay as they were,
  // while bodies, contacts, commands and carried time go.
  EXPECT_EQ(physics->gravity(), glm::vec3(0.0f, -1.0f, 0.0f));
  EXPECT_EQ(physics->time_step, 0.02f);
  EXPECT_TRUE(physics->enabled);
  tick();
  // Build ids are not reused after a reset, so an id remembered from before cannot match the new
  // body.
  EXPECT_NE(physics->build_id(cube), before);
}

// A physics world of another kind than the collider's.
struct Foreign final : PhysicsWorld::Interface {
  static constexpr std::string_view kTypeName = "zem_collider::testing::Foreign";
  // Returns its own key, which tells this type apart from ColliderWorld behind the same interface.
  // The remaining overrides are inert answers.
  zem_ecs::TypeKey type_id() const override { return zem_ecs::type_key<Foreign>(); }
  bool simulates(Entity) const override { return false; }
  std::optional<glm::vec3> linear_velocity(Entity) const override { return std::nullopt; }
  void set_linear_velocity(Entity, glm::vec3) override {}
  std::optional<glm::vec3> angular_velocity(Entity) const override { return std::nullopt; }
  void set_angular_velocity(Entity, glm::vec3) override {}
  void apply_impulse(Entity, glm::vec3) override {}
  void add_force(Entity, glm::vec3) override {}
  std::optional<RayHit> cast_ray(glm::vec3, glm::vec3, std::optional<Entity>, std::uint32_t, float) const override {
    return std::nullopt;
  }
  std::vector<Entity> overlap_query(glm::vec3, std::optional<Entity>, std::uint32_t, float) const override {
    return {};
  }
  std::optional<ShapeHit> cast_shape(glm::vec3, glm::vec3, std::optional<Entity>, std::uint32_t, float,
                                     float) const override {
    return std::nullopt;
  }
  std::vector<Entity> touching_entities(Entity) const override { return {}; }
  void suspend_gravity(Entity, bool) override {}
  glm::vec3 gravity() const override { return glm::vec3(0.0f); }
  void set_gravity(glm::vec3) override {}
};

TEST_F(Step, MissingOrForeignPhysicsWorldIsLeftAlone) {
  // A marker event: a step that ran would replace the list.
  world.resource_mut<CollisionEvents>()->events.push_back({});
  // From here the fixture's physics pointer no longer names the world's resource, so the test
  // looks the resource up instead.
  world.insert_resource(PhysicsWorld(std::make_unique<Foreign>()));
  tick();
  EXPECT_NE(world.resource<PhysicsWorld>()->as<Foreign>(), nullptr);
  EXPECT_EQ(world.resource<CollisionEvents>()->events.size(), 1u);  // not replaced: no step ran
  // Unlike the step, a reset clears the events whatever kind of physics world is installed.
  reset_physics(world);
  EXPECT_TRUE(world.resource<CollisionEvents>()->events.empty());

  // Without a physics world nothing happens, not even the events.
  world.remove_resource<PhysicsWorld>();
  world.remove_resource<CollisionEvents>();
  // Called directly because tick() reads the CollisionEvents resource, which was just removed.
  collision_step(world);
  EXPECT_FALSE(world.try_resource<CollisionEvents>());
}

}  // namespace
}  // namespace zem_collider::testing

namespace zem_collider::testing {
namespace {

TEST(Install, InsertsADisabledWorldEmptyEventsAndAPlayOnlyStep) {
  zem_core::App app;
  install_collider(app);
  auto physics = app.world.resource<PhysicsWorld>();
  const auto* cw = physics->as<ColliderWorld>();
  ASSERT_NE(cw, nullptr);
  EXPECT_FALSE(cw->enabled);
  EXPECT_EQ(cw->time_step, 1.0f / 60.0f);
  EXPECT_EQ(cw->gravity(), glm::vec3(0.0f, -9.81f, 0.0f));
  // Lets go of the handle before the next lookup; cw was obtained through it and is not used after
  // this.
  physics = {};
  EXPECT_TRUE(app.world.resource<CollisionEvents>()->events.empty());
  bool found = false;
  for (const auto& stage : app.schedule())
    for (const auto& s : stage.systems)
      if (s.name == "collision_step") {
        found = true;
        EXPECT_EQ(stage.stage, zem_core::Stage::Update);
        // Play only, so the step does not run outside play even though it is part of the schedule.
        EXPECT_TRUE(s.play_only);
      }
  EXPECT_TRUE(found);
}

TEST_F(Step, BodyOptionsShapeTheMotion) {
  struct Row {
    const char* name;
    void (*set)(RigidBody&);
    // Receives the displacement over the 60 frames and the angular velocity at their end.
    bool (*check)(glm::vec3 moved, glm::vec3 spin);
  };
  // At speed 1 for one second an undamped body moves about 1 on x, hence the bound of 0.9; damping
  // of 5 leaves about 0.2, well below 0.5. Locked axes are compared exactly, because a lock must
  // let no motion through.
  const Row rows[] = {
      {"gravity scale 0 floats", [](RigidBody& b) { b.gravity_scale = 0.0f; },
       [](glm::vec3 moved, glm::vec3) { return moved.y == 0.0f && moved.x > 0.9f; }},
      {"heavy damping slows", [](RigidBody& b) { b.linear_damping = 5.0f; },
       [](glm::vec3 moved, glm::vec3) { return moved.x < 0.5f && moved.x > 0.0f; }},
      {"lock_2d keeps z", [](RigidBody& b) { b.lock_2d = true; },
       [](glm::vec3 moved, glm::vec3) { return moved.z == 0.0f; }},
      {"lock_rotation keeps still", [](RigidBody& b) { b.lock_rotation = true; },
       [](glm::vec3, glm::vec3 spin) { return spin == glm::vec3(0.0f); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_physics(world);
    RigidBody body = body_of(BodyKind::Dynamic);
    row.set(body);
    Entity e = spawn({0.0f, 50.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body);
    // Builds the body first, so that the start position and the commands below refer to a body
    // that exists.
    tick();
    const glm::vec3 start = position(e);
    physics->set_linear_velocity(e, {1.0f, 0.0f, 1.0f});
    physics->set_angular_velocity(e, {1.0f, 2.0f, 3.0f});
    run(60);
    EXPECT_TRUE(row.check(position(e) - start, *physics->angular_velocity(e)))
        << "moved " << (position(e) - start).x << " " << (position(e) - start).y << " " << (position(e) - start).z;
    // Otherwise the next row's box would be spawned into this one's path and could collide with
    // it.
    zem_scene::despawn_recursive(world, e);
  }
}

TEST_F(Step, ContinuousCollisionStopsAFastBallAtAThinWall) {
  physics->set_gravity(glm::vec3(0.0f));
  spawn({5.0f, 0.0f, 0.0f}, box_collider({0.1f, 10.0f, 10.0f}), body_of(BodyKind::Static));
  // The run without ccd is the control: it shows that the ball gets past the wall unless the
  // option stops it.
  for (bool ccd : {false, true}) {
    SCOPED_TRACE(ccd);
    RigidBody b = body_of(BodyKind::Dynamic);
    b.ccd = ccd;
    Entity ball = spawn({0.0f, 0.0f, 0.0f}, sphere_collider(0.1f), b);
    tick();
    // 300 / 60 = 5 per step, fifty times the wall's thickness of 0.1.
    physics->set_linear_velocity(ball, {300.0f, 0.0f, 0.0f});
    run(3);
    if (ccd)
      EXPECT_LT(position(ball).x, 5.0f);
    else
      EXPECT_GT(position(ball).x, 5.0f);
    // The first ball is removed so that the second meets only the wall.
    zem_scene::despawn_recursive(world, ball);
  }
}

}  // namespace
}  // namespace zem_collider::testing
