// A World with Time and, when asked, a physics world; frames run
// follow_paths then collision_step, as the engine orders them.
#pragma once

#include <gtest/gtest.h>

#include "zem_collider/collider_world.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_path/follow.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_path::testing {

using namespace zem_gamesys::physics;
using zem_ecs::Entity;
using zem_scene::Transform;

inline PathFollow straight_path(std::vector<glm::vec3> points, float speed, PathLoop mode = PathLoop::Once) {
  PathFollow p;
  p.points = std::move(points);
  p.speed = speed;
  p.mode = mode;
  p.smooth = false;
  p.face_direction = false;
  return p;
}

inline Collider box_collider(glm::vec3 size, bool trigger = false) {
  Collider c;
  c.shape = BoxShape{size};
  c.trigger = trigger;
  return c;
}

inline RigidBody body_of(BodyKind kind) {
  RigidBody b;
  b.kind = kind;
  return b;
}

class PathFixture : public ::testing::Test {
protected:
  PathFixture() { world.insert_resource(zem_core::Time{}); }

  zem_collider::ColliderWorld& add_physics(bool enabled = true) {
    world.insert_resource(PhysicsWorld(std::make_unique<zem_collider::ColliderWorld>()));
    world.insert_resource(CollisionEvents{});
    auto* cw = world.resource_mut<PhysicsWorld>()->as<zem_collider::ColliderWorld>();
    cw->enabled = enabled;
    return *cw;
  }

  Entity spawn(glm::vec3 at, glm::vec3 scale = glm::vec3(1.0f)) {
    Transform t;
    t.translation = at;
    t.scale = scale;
    return zem_scene::spawn_named(world, "object", t);
  }

  void tick(float dt = 1.0f / 60.0f) {
    world.resource_mut<zem_core::Time>()->delta = dt;
    follow_paths(world);
    if (world.try_resource<PhysicsWorld>()) zem_collider::collision_step(world);
  }

  glm::vec3 position(Entity e) { return world.get<Transform>(e)->translation; }
  PathState state(Entity e) { return *world.get_cloned<PathState>(e); }

  zem_ecs::World world;
};

}  // namespace zem_path::testing
