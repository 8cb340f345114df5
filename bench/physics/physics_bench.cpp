// 1,000 dynamic boxes dropped in a loose grid onto a fixed plane: the cost
// of one collision_step frame (one engine step of 1/60 s with sync,
// contact events and write-back), measured while they fall and settle.
#include <benchmark/benchmark.h>

#include "zem_collider/collider_world.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys::physics;

void settle_boxes(benchmark::State& state) {
  zem_ecs::World world;
  world.insert_resource(zem_core::Time{1.0 / 60.0, 0, 1.0f / 60.0f, 1.0f / 60.0f, 1.0f});
  world.insert_resource(PhysicsWorld(std::make_unique<zem_collider::ColliderWorld>()));
  world.insert_resource(CollisionEvents{});
  world.resource_mut<PhysicsWorld>()->as<zem_collider::ColliderWorld>()->enabled = true;

  zem_scene::Transform plane;
  plane.translation = {0.0f, -0.5f, 0.0f};
  auto ground = zem_scene::spawn_named(world, "ground", plane);
  world.insert(ground, Collider{BoxShape{{200.0f, 1.0f, 200.0f}}, {}, false, 0.6f, 0.1f, 0});
  RigidBody fixed;
  fixed.kind = BodyKind::Static;
  world.insert(ground, fixed);

  for (int i = 0; i < 1000; ++i) {
    zem_scene::Transform t;
    t.translation = {static_cast<float>(i % 10) * 1.5f - 7.0f, 0.6f + static_cast<float>(i / 100) * 1.2f,
                     static_cast<float>((i / 10) % 10) * 1.5f - 7.0f};
    auto e = zem_scene::spawn_named(world, "box", t);
    world.insert(e, Collider{BoxShape{{1.0f, 1.0f, 1.0f}}, {}, false, 0.6f, 0.1f, 0});
    world.insert(e, RigidBody{});
  }

  std::int64_t steps = 0;
  for (auto _ : state) {
    zem_collider::collision_step(world);
    ++steps;
  }
  state.counters["steps_per_second"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
// 600 frames: ten seconds of simulated time, from the drop to rest.
BENCHMARK(settle_boxes)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
