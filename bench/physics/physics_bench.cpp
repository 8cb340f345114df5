// 1,000 dynamic boxes dropped in a loose grid onto a fixed plane: the cost
// of one collision_step frame (one engine step of 1/60 s with sync,
// contact events and write-back), measured while they fall and settle.
// Beside it, the same bodies in a bare Bullet loop with the same step and
// solver settings, run frame by frame in turn with the bridge so that load
// on a shared machine hits both alike; the ratio is reported apart for the
// frames while boxes move and the frames once all of them rest.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "zem_collider/collider_world.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys::physics;

// CPU time of this thread: on a shared, loaded machine the wall clock also
// counts the time other programs held the core.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int kBoxes = 1000;
constexpr int kFrames = 600;
constexpr float kStep = 1.0f / 60.0f;

glm::vec3 box_position(int i) {
  return {static_cast<float>(i % 10) * 1.5f - 7.0f, 0.6f + static_cast<float>(i / 100) * 1.2f,
          static_cast<float>((i / 10) % 10) * 1.5f - 7.0f};
}

void fill_world(zem_ecs::World& world) {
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

  for (int i = 0; i < kBoxes; ++i) {
    zem_scene::Transform t;
    t.translation = box_position(i);
    auto e = zem_scene::spawn_named(world, "box", t);
    world.insert(e, Collider{BoxShape{{1.0f, 1.0f, 1.0f}}, {}, false, 0.6f, 0.1f, 0});
    world.insert(e, RigidBody{});
  }
}

void settle_boxes(benchmark::State& state) {
  zem_ecs::World world;
  fill_world(world);

  std::int64_t steps = 0;
  for (auto _ : state) {
    zem_collider::collision_step(world);
    ++steps;
  }
  state.counters["steps_per_second"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
// 600 frames: ten seconds of simulated time, from the drop to rest.
BENCHMARK(settle_boxes)->Iterations(600)->Unit(benchmark::kMillisecond);

// The frames after every box has come to rest: what a game pays for a
// settled scene.
void boxes_at_rest(benchmark::State& state) {
  zem_ecs::World world;
  fill_world(world);
  for (int frame = 0; frame < kFrames; ++frame) zem_collider::collision_step(world);
  for (auto _ : state) zem_collider::collision_step(world);
}
BENCHMARK(boxes_at_rest)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same scene without the bridge: a plane and 1,000 unit boxes with the
// bridge's margins, masses, friction, restitution, damping and one fixed
// step of 1/60 s per frame with the default solver.
struct BareBullet {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btBoxShape ground_shape{btVector3(100.0f, 0.5f, 100.0f)};
  btBoxShape box_shape{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  BareBullet() {
    world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    ground_shape.setMargin(0.04f);
    box_shape.setMargin(0.04f);
    add(ground_shape, 0.0f, btVector3(0.0f, -0.5f, 0.0f));
    for (int i = 0; i < kBoxes; ++i) {
      const glm::vec3 p = box_position(i);
      add(box_shape, 1.0f, btVector3(p.x, p.y, p.z));
    }
  }
  ~BareBullet() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }

  void add(btBoxShape& shape, float mass, btVector3 at) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0.0f) shape.calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &shape, inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), at);
    info.m_friction = 0.6f;
    info.m_restitution = 0.1f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    if (mass > 0.0f) bodies.back()->setDamping(0.0f, 1.0f - std::exp(-0.05f));
    world.addRigidBody(bodies.back().get(), 1, -1);
  }

  void frame() { world.stepSimulation(kStep, 0, kStep); }

  bool all_resting() const {
    for (std::size_t i = 1; i < bodies.size(); ++i)
      if (bodies[i]->isActive()) return false;
    return true;
  }
  double mean_height() const {
    double sum = 0.0;
    for (std::size_t i = 1; i < bodies.size(); ++i) sum += bodies[i]->getWorldTransform().getOrigin().y();
    return sum / kBoxes;
  }
};

double mean_box_height(zem_ecs::World& world) {
  double sum = 0.0;
  int n = 0;
  for (auto e : world.query<RigidBody>()) {
    auto global = world.get<zem_scene::GlobalTransform>(e);
    if (world.get<RigidBody>(e)->kind != BodyKind::Dynamic) continue;
    sum += global->matrix[3].y;
    ++n;
  }
  return n ? sum / n : 0.0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Each iteration runs both scenes from the drop for 600 frames, one frame
// of each in turn (alternating which goes first). A frame counts as at rest
// once every box of the bare scene sleeps.
void bridge_against_bullet(benchmark::State& state) {
  std::vector<double> settle_bridge, settle_bare, rest_bridge, rest_bare;
  double height_bridge = 0.0, height_bare = 0.0;
  for (auto _ : state) {
    zem_ecs::World world;
    fill_world(world);
    BareBullet bare;
    for (int frame = 0; frame < kFrames; ++frame) {
      const bool resting = bare.all_resting();
      auto time = [](auto&& f) {
        const double start = thread_seconds();
        f();
        return (thread_seconds() - start) * 1e3;
      };
      double t_bridge, t_bare;
      if (frame % 2 == 0) {
        t_bridge = time([&] { zem_collider::collision_step(world); });
        t_bare = time([&] { bare.frame(); });
      } else {
        t_bare = time([&] { bare.frame(); });
        t_bridge = time([&] { zem_collider::collision_step(world); });
      }
      (resting ? rest_bridge : settle_bridge).push_back(t_bridge);
      (resting ? rest_bare : settle_bare).push_back(t_bare);
    }
    height_bridge = mean_box_height(world);
    height_bare = bare.mean_height();
  }
  const double sb = median(settle_bridge), sr = median(settle_bare);
  const double rb = median(rest_bridge), rr = median(rest_bare);
  state.counters["settle_bridge_ms"] = sb;
  state.counters["settle_bullet_ms"] = sr;
  state.counters["settle_ratio"] = sr > 0 ? sb / sr : 0.0;
  state.counters["rest_frames"] = static_cast<double>(rest_bare.size()) / static_cast<double>(state.iterations());
  state.counters["rest_bridge_ms"] = rb;
  state.counters["rest_bullet_ms"] = rr;
  state.counters["rest_ratio"] = rr > 0 ? rb / rr : 0.0;
  // The same simulation: both means agree (to float rounding of the poses).
  state.counters["mean_height_bridge"] = height_bridge;
  state.counters["mean_height_bullet"] = height_bare;
  if (std::abs(height_bridge - height_bare) > 1e-4)
    state.SkipWithError("the bridge and the bare loop simulated different things (mean box heights differ)");
}
BENCHMARK(bridge_against_bullet)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
