// The gameplay world of the physics tests, with frames that run follow_paths
// then collision_step, as the engine orders them.
#pragma once

#include "zem_collider/testing/physics_fixture.hpp"
#include "zem_path/follow.hpp"

namespace zem_path::testing {

using namespace zem_gamesys::physics;
using zem_collider::testing::body_of;
using zem_collider::testing::box_collider;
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

class PathFixture : public zem_collider::testing::GameplayWorld {
protected:
  void tick(float dt = 1.0f / 60.0f) {
    set_delta(dt);
    follow_paths(world);
    if (world.try_resource<PhysicsWorld>()) zem_collider::collision_step(world);
  }

  PathState state(Entity e) { return *world.get_cloned<PathState>(e); }
};

}  // namespace zem_path::testing
