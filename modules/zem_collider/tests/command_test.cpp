/*
 * Exercises the calls that push bodies around: velocities, impulses, forces and gravity. Each test
 * spawns entities, ticks once or more so that bodies exist, issues commands through the physics
 * pointer and reads the result back from the Transform or the body's velocity. Commands for an
 * entity without a body wait in a queue until the next tick; with a body, an impulse shows in the
 * velocity at once.
 */
#include "zem_collider/testing/physics_fixture.hpp"

namespace zem_collider::testing {
namespace {

using Commands = PhysicsFixture;

TEST_F(Commands, QueuedForBodiesNotYetBuiltThenAppliedBeforeTheStep) {
  physics->set_gravity(glm::vec3(0.0f));
  Entity cube = spawn({0.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  Entity nothing = spawn({9.0f, 0.0f, 0.0f}, std::nullopt);
  physics->set_linear_velocity(cube, {6.0f, 0.0f, 0.0f});
  physics->set_linear_velocity(nothing, {6.0f, 0.0f, 0.0f});
  EXPECT_EQ(physics->pending_command_count(), 2u);
  // No frame has run yet, so the cube has no body and its velocity reads as empty, not as zero.
  EXPECT_FALSE(physics->linear_velocity(cube));
  tick();
  EXPECT_EQ(physics->pending_command_count(), 0u);  // applied, or dropped without a body
  // The queued velocity already counts in the first step: 6 / 60 = 0.1.
  EXPECT_NEAR(position(cube).x, 0.1f, 1e-4f);
  EXPECT_FALSE(physics->linear_velocity(nothing));
}

TEST_F(Commands, OnlyDynamicBodiesTakeCommands) {
  physics->set_gravity(glm::vec3(0.0f));
  Entity follower = spawn({0.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f)));
  Entity fixed = spawn({5.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Static));
  tick();
  for (Entity e : {follower, fixed}) {
    physics->set_linear_velocity(e, {1.0f, 0.0f, 0.0f});
    physics->apply_impulse(e, {1.0f, 0.0f, 0.0f});
    physics->add_force(e, {100.0f, 0.0f, 0.0f});
  }
  tick();
  // A value of zero, not an empty optional, shows that the body exists and ignored the three
  // commands.
  EXPECT_EQ(physics->linear_velocity(follower), glm::vec3(0.0f));
  EXPECT_EQ(physics->linear_velocity(fixed), glm::vec3(0.0f));
  EXPECT_EQ(position(follower), glm::vec3(0.0f));
}

TEST_F(Commands, ImpulseForceAndLockedAxes) {
  physics->set_gravity(glm::vec3(0.0f));
  RigidBody flat = body_of(BodyKind::Dynamic);
  flat.mass = 2.0f;
  flat.lock_2d = true;
  Entity cube = spawn({0.0f, 0.0f, 0.0f}, box_collider(glm::vec3(1.0f)), flat);
  tick();
  physics->apply_impulse(cube, {2.0f, 0.0f, 4.0f});  // z locked
  // Read without a tick in between: 2 / mass 2 = 1 on x, while the 4 on z is discarded by lock_2d.
  EXPECT_EQ(physics->linear_velocity(cube), glm::vec3(1.0f, 0.0f, 0.0f));

  // Two forces in one frame add up and act during that frame's steps only.
  physics->set_linear_velocity(cube, glm::vec3(0.0f));
  physics->add_force(cube, {0.0f, 3.0f, 0.0f});
  physics->add_force(cube, {0.0f, 3.0f, 0.0f});
  tick();
  // Summed force over mass times the step: (3 + 3) / 2 / 60 = 0.05. The second tick must not add
  // to it.
  const float dv = 6.0f / 2.0f / 60.0f;
  EXPECT_NEAR(physics->linear_velocity(cube)->y, dv, 1e-4f);
  tick();
  EXPECT_NEAR(physics->linear_velocity(cube)->y, dv, 1e-4f);

  // A force added in a frame without a step is cleared with that frame.
  physics->add_force(cube, {0.0f, 60.0f, 0.0f});
  // 0.001 is too short for a step; adding 0.016 makes 0.017, just over 1/60, so the second frame
  // does step. A surviving force would add 60 / 2 / 60 = 0.5.
  tick(0.001f);
  tick(0.016f);
  EXPECT_NEAR(physics->linear_velocity(cube)->y, dv, 1e-4f);
}

TEST_F(Commands, SettingTheSameVelocityOrAZeroImpulseDoesNotWake) {
  Entity floor = ground();
  Entity cube = spawn({0.0f, 0.5f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  run(240);  // settles and sleeps
  (void)floor;
  const glm::vec3 rest = position(cube);
  physics->set_linear_velocity(cube, *physics->linear_velocity(cube));
  physics->apply_impulse(cube, glm::vec3(0.0f));
  physics->set_gravity({0.0f, 9.81f, 0.0f});  // a sleeping body ignores gravity
  run(10);
  EXPECT_EQ(position(cube), rest);
  physics->set_linear_velocity(cube, {0.0f, 0.5f, 0.0f});
  run(10);
  // The velocity alone gives about 0.083 in ten frames, so passing 0.1 also needs the upward
  // gravity to act on the woken body.
  EXPECT_GT(position(cube).y, rest.y + 0.1f);
}

TEST_F(Commands, SuspendedGravityIsRestoredToTheBodysOwnScale) {
  RigidBody half = body_of(BodyKind::Dynamic);
  half.gravity_scale = 0.5f;
  Entity a = spawn({0.0f, 100.0f, 0.0f}, box_collider(glm::vec3(1.0f)), half);
  Entity b = spawn({10.0f, 100.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  tick();
  physics->suspend_gravity(a, true);
  tick();
  const float va = physics->linear_velocity(a)->y;
  run(5);
  EXPECT_EQ(physics->linear_velocity(a)->y, va);
  physics->suspend_gravity(a, false);
  const float vb0 = physics->linear_velocity(b)->y;
  tick();
  const float dvb = physics->linear_velocity(b)->y - vb0;
  // Body b, at the default scale, measures one step of full gravity; a must gain half of that, not
  // the full amount.
  EXPECT_NEAR(physics->linear_velocity(a)->y - va, 0.5f * dvb, 1e-4f);
}

TEST_F(Commands, WorldGravityReadsBackAndZeroMakesBodiesFloat) {
  Entity cube = spawn({0.0f, 10.0f, 0.0f}, box_collider(glm::vec3(1.0f)), body_of(BodyKind::Dynamic));
  EXPECT_EQ(physics->gravity(), glm::vec3(0.0f, -9.81f, 0.0f));
  physics->set_gravity(glm::vec3(0.0f));
  EXPECT_EQ(physics->gravity(), glm::vec3(0.0f));
  run(30);
  EXPECT_EQ(position(cube).y, 10.0f);
}

}  // namespace
}  // namespace zem_collider::testing
