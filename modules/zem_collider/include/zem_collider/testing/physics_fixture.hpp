// Test support for gameplay over physics: a World with Time and, when asked,
// a physics world with CollisionEvents; helpers to place objects and run
// frames. PhysicsFixture has the physics world from the start.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zem_collider/collider_world.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_collider::testing {

using namespace zem_gamesys::physics;
using zem_ecs::Entity;
using zem_scene::Transform;

// The size is the full edge lengths, not half extents: ground() relies on this when it passes 2 *
// half for its sides.
inline Collider box_collider(glm::vec3 size, bool trigger = false, std::uint8_t layer = 0) {
  Collider c;
  c.shape = BoxShape{size};
  c.trigger = trigger;
  c.layer = layer;
  return c;
}

inline Collider sphere_collider(float radius, std::uint8_t layer = 0) {
  Collider c;
  c.shape = SphereShape{radius};
  c.layer = layer;
  return c;
}

inline RigidBody body_of(BodyKind kind) {
  RigidBody b;
  b.kind = kind;
  return b;
}

// Starts with only a Time resource, so a test can also cover gameplay that finds no physics world.
// Call add_physics() before using anything that reads PhysicsWorld or CollisionEvents.
class GameplayWorld : public ::testing::Test {
protected:
  GameplayWorld() { world.insert_resource(zem_core::Time{}); }

  // The World owns the ColliderWorld through the PhysicsWorld resource, so the returned reference
  // is good only while that resource stays in place. The flag is set by hand because a new
  // ColliderWorld starts disabled; with false, bodies follow their entities and gravity is zero.
  ColliderWorld& add_physics(bool enabled = true) {
    world.insert_resource(PhysicsWorld(std::make_unique<ColliderWorld>()));
    world.insert_resource(CollisionEvents{});
    auto* cw = world.resource_mut<PhysicsWorld>()->as<ColliderWorld>();
    cw->enabled = enabled;
    return *cw;
  }

  Entity spawn(glm::vec3 at, glm::vec3 scale = glm::vec3(1.0f)) {
    Transform t;
    t.translation = at;
    t.scale = scale;
    return zem_scene::spawn_named(world, "object", t);
  }

  // The scale comes last here but second in the plain overload. A missing collider or body is
  // simply not inserted, so the entity can be given one later in the test.
  Entity spawn(glm::vec3 at, std::optional<Collider> collider, std::optional<RigidBody> body = std::nullopt,
               glm::vec3 scale = glm::vec3(1.0f)) {
    Entity e = spawn(at, scale);
    if (collider) world.insert(e, *collider);
    if (body) world.insert(e, *body);
    return e;
  }

  // A fixed slab whose top face is at y = 0.
  Entity ground(float half = 50.0f) {
    // With half = 50 the box is 100 x 1 x 100 and centred at y = -0.5, so it spans y from -1 to 0.
    return spawn({0.0f, -0.5f, 0.0f}, box_collider({2 * half, 1.0f, 2 * half}), body_of(BodyKind::Static));
  }

  void set_delta(float dt) { world.resource_mut<zem_core::Time>()->delta = dt; }

  // Reads the entity's own Transform without a check, so the entity must be alive and have one.
  glm::vec3 position(Entity e) { return world.get<Transform>(e)->translation; }

  zem_ecs::World world;
};

class PhysicsFixture : public GameplayWorld {
protected:
  PhysicsFixture() : physics(&add_physics()) {}

  // One frame of collision_step; returns the frame's events.
  std::vector<CollisionEvent> tick(float dt = 1.0f / 60.0f) {
    // The delta goes in through Time because collision_step takes no time argument. The default dt
    // equals the default time_step, so each such frame runs one engine step.
    set_delta(dt);
    collision_step(world);
    return world.resource<CollisionEvents>()->events;
  }

  // Runs frames and gathers every event.
  std::vector<CollisionEvent> run(int frames, float dt = 1.0f / 60.0f) {
    std::vector<CollisionEvent> all;
    for (int i = 0; i < frames; ++i) {
      auto events = tick(dt);
      all.insert(all.end(), events.begin(), events.end());
    }
    return all;
  }

  // Borrowed from the World's PhysicsWorld resource; replacing or removing that resource leaves it
  // dangling.
  ColliderWorld* physics = nullptr;
};

// An event counts only when both flags match, so trigger overlaps and solid contacts are counted
// separately.
inline int count_events(const std::vector<CollisionEvent>& events, bool started, bool trigger) {
  int n = 0;
  for (const auto& e : events) n += (e.started == started && e.trigger == trigger) ? 1 : 0;
  return n;
}

}  // namespace zem_collider::testing
