// Entity store speed: spawning, insert/remove churn, joins of two and three
// component types against a hand-written loop over plain vectors of the same
// data, and transform propagation over a large hierarchy.
#include <random>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "zem_ecs/world.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

using zem_ecs::Entity;
using zem_ecs::World;

struct Position {
  static constexpr std::string_view kTypeName = "zem_bench::Position";
  float x = 0, y = 0, z = 0;
};
struct Velocity {
  static constexpr std::string_view kTypeName = "zem_bench::Velocity";
  float x = 1, y = 2, z = 3;
};
struct Drag {
  static constexpr std::string_view kTypeName = "zem_bench::Drag";
  float factor = 0.99f;
};

constexpr float kDt = 1.0f / 60.0f;

// The per-entity work of the joins, shared by the store and the baselines.
inline void integrate(Position& p, const Velocity& v) {
  p.x += v.x * kDt;
  p.y += v.y * kDt;
  p.z += v.z * kDt;
}
inline void integrate_with_drag(Position& p, Velocity& v, const Drag& d) {
  v.x *= d.factor;
  v.y *= d.factor;
  v.z *= d.factor;
  integrate(p, v);
}

// 100k nodes: 1000 roots, each the top of a random tree of 100 nodes.
void build_forest(World& world) {
  using namespace zem_scene;
  std::mt19937 rng(3);
  std::vector<Entity> group;
  for (int root = 0; root < 1000; ++root) {
    group.clear();
    for (int i = 0; i < 100; ++i) {
      Transform t;
      t.translation = {float(i), 1.0f, 0.5f};
      t.rotation = glm::normalize(glm::quat(1.0f, 0.01f * float(i % 7), 0.0f, 0.02f));
      Entity e = spawn_named(world, "node", t);
      if (!group.empty()) set_parent(world, e, group[rng() % group.size()], 1000);
      group.push_back(e);
    }
  }
}

void BM_Spawn(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    World world;
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(world.spawn_entity());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Spawn)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SpawnWithComponents(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    World world;
    for (std::size_t i = 0; i < n; ++i) {
      Entity e = world.spawn_entity();
      world.insert(e, Position{});
      world.insert(e, Velocity{});
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SpawnWithComponents)->Arg(100'000)->Unit(benchmark::kMillisecond);

std::vector<Entity> spawn_with_positions(World& world, std::size_t n) {
  std::vector<Entity> entities;
  for (std::size_t i = 0; i < n; ++i) {
    entities.push_back(world.spawn_entity());
    world.insert(entities.back(), Position{});
  }
  return entities;
}

// Insert and remove one component on a rotating tenth of 100k entities.
void BM_InsertRemoveChurn(benchmark::State& state) {
  World world;
  std::vector<Entity> entities = spawn_with_positions(world, 100'000);
  std::size_t cursor = 0;
  for (auto _ : state) {
    for (int k = 0; k < 10'000; ++k) {
      world.insert(entities[cursor], Velocity{});
      cursor = (cursor + 7919) % entities.size();
    }
    for (int k = 0; k < 10'000; ++k) {
      cursor = (cursor + entities.size() - 7919) % entities.size();
      benchmark::DoNotOptimize(world.remove<Velocity>(entities[cursor]));
    }
  }
  state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_InsertRemoveChurn)->Unit(benchmark::kMicrosecond);

// Spawn and despawn with components: the full entity life cycle.
void BM_SpawnDespawnChurn(benchmark::State& state) {
  World world;
  std::vector<Entity> live = spawn_with_positions(world, 100'000);
  std::size_t cursor = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) {
      world.despawn_entity(live[cursor]);
      Entity e = world.spawn_entity();
      world.insert(e, Position{});
      world.insert(e, Velocity{});
      live[cursor] = e;
      cursor = (cursor + 7919) % live.size();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SpawnDespawnChurn)->Unit(benchmark::kMicrosecond);

// Every entity holds Position and Velocity; every other one also holds Drag.
void fill(World& world, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Entity e = world.spawn_entity();
    world.insert(e, Position{});
    world.insert(e, Velocity{});
    if (i % 2 == 0) world.insert(e, Drag{});
  }
}

void BM_View2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    world.view<Position, const Velocity>().each(integrate);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_View2)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_View3(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    world.view<Position, Velocity, const Drag>().each(integrate_with_drag);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_View3)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The list form: copy the smallest entity list, keep those in all, sort;
// then fetch each value by handle.
void BM_Query2ThenGet(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (Entity e : world.query<Position, Velocity>()) {
      auto v = world.get<Velocity>(e);
      integrate(*world.get_mut<Position>(e), *v);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Query2ThenGet)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// One checked handle per entity: type lookup, access taken and released.
void BM_GetByHandle(benchmark::State& state) {
  World world;
  std::vector<Entity> entities = spawn_with_positions(world, 100'000);
  for (auto _ : state) {
    float sum = 0;
    for (Entity e : entities) sum += world.get<Position>(e)->x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_GetByHandle)->Unit(benchmark::kMicrosecond);

// Baselines: the same work as BM_View2 and BM_View3 over plain vectors.
void BM_Baseline2(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Position> positions(n);
  std::vector<Velocity> velocities(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) integrate(positions[i], velocities[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline2)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_Baseline3(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0)) / 2;
  std::vector<Position> positions(n);
  std::vector<Velocity> velocities(n);
  std::vector<Drag> drags(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) integrate_with_drag(positions[i], velocities[i], drags[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_Baseline3)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_PropagateTransforms(benchmark::State& state) {
  World world;
  build_forest(world);
  for (auto _ : state) {
    zem_scene::propagate_transforms(world);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_PropagateTransforms)->Unit(benchmark::kMillisecond);

void BM_RootEntities(benchmark::State& state) {
  World world;
  build_forest(world);
  for (auto _ : state) benchmark::DoNotOptimize(zem_scene::root_entities(world));
}
BENCHMARK(BM_RootEntities)->Unit(benchmark::kMillisecond);

}  // namespace
