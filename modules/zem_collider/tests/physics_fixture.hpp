// A World with a physics world, Time and CollisionEvents, and helpers to
// place objects and run frames.
#pragma once

#include <gtest/gtest.h>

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

// The size is the full edge length, not the half extent: size 1 at the origin spans -0.5 to 0.5.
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

// Tests hold entities and drive frames through tick() or run(); changes to components reach the
// physics world only when a frame runs.
class PhysicsFixture : public ::testing::Test {
protected:
  PhysicsFixture() {
    world.insert_resource(zem_core::Time{});
    world.insert_resource(PhysicsWorld(std::make_unique<ColliderWorld>()));
    world.insert_resource(CollisionEvents{});
    // Borrowed from the resource inside world. A test that inserts another PhysicsWorld must stop
    // using this pointer.
    physics = world.resource_mut<PhysicsWorld>()->as<ColliderWorld>();
    physics->enabled = true;
  }

  // Only adds components; the body is built by the next tick. Passing no collider gives an entity
  // without a body, and passing no RigidBody gives a collider that follows its entity.
  Entity spawn(glm::vec3 at, std::optional<Collider> collider, std::optional<RigidBody> body = std::nullopt,
               glm::vec3 scale = glm::vec3(1.0f)) {
    Transform t;
    t.translation = at;
    t.scale = scale;
    Entity e = zem_scene::spawn_named(world, "object", t);
    if (collider) world.insert(e, *collider);
    if (body) world.insert(e, *body);
    return e;
  }

  // A fixed slab whose top face is at y = 0.
  Entity ground(float half = 50.0f) {
    // Height 1 centred at y = -0.5 puts the top face at 0, so a unit cube rests with its centre at
    // y = 0.5.
    return spawn({0.0f, -0.5f, 0.0f}, box_collider({2 * half, 1.0f, 2 * half}), body_of(BodyKind::Static));
  }

  // One frame of collision_step; returns the frame's events.
  std::vector<CollisionEvent> tick(float dt = 1.0f / 60.0f) {
    // The delta has to be set before collision_step. Whether a step runs depends on the
    // accumulated time, so a short dt may give a frame without one.
    world.resource_mut<zem_core::Time>()->delta = dt;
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

  // This is the local translation, so for a parented entity it is relative to the parent. The
  // entity must have a Transform.
  glm::vec3 position(Entity e) { return world.get<Transform>(e)->translation; }

  zem_ecs::World world;
  ColliderWorld* physics = nullptr;
};

// Both flags must match, so solid contacts and trigger overlaps are counted separately.
inline int count_events(const std::vector<CollisionEvent>& events, bool started, bool trigger) {
  int n = 0;
  for (const auto& e : events) n += (e.started == started && e.trigger == trigger) ? 1 : 0;
  return n;
}

}  // namespace zem_collider::testing
