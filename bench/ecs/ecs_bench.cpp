// Entity store speed: spawning, insert/remove churn, joins of two and three
// component types against hand-written loops over the same data (plain
// vectors for the dense join, sorted entity lists for the sparse one), and
// transform propagation over a large hierarchy.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "zem_base/mapped_blocks.hpp"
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
    world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_View2)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_View3(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    world.view<Position, Velocity, const Drag>().each(
        [](Position& p, Velocity& v, const Drag& d) { integrate_with_drag(p, v, d); });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_View3)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The list form: the entities holding both types (the smallest set's own
// array when the sets line up, read in place until it changes); then each
// value by a checked handle through the list.
void BM_Query2ThenGet(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto list = world.query<Position, Velocity>();
    for (Entity e : list) {
      auto v = list.get<Velocity>(e);
      integrate(*list.get_mut<Position>(e), *v);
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

// The sparse join without the store: each type's values beside a sorted
// entity list, holding exactly what fill() gives the store (Position and
// Velocity on every entity, Drag on every other one). The walk follows the
// shortest list and advances the others to each of its entities.
template <typename T>
struct SortedColumn {
  std::vector<Entity> entities;
  std::vector<T> values;
};

struct SparseData {
  SortedColumn<Position> positions;
  SortedColumn<Velocity> velocities;
  SortedColumn<Drag> drags;
};

SparseData sparse_data(World& world) {
  SparseData d;
  for (Entity e : world.query<Position, Velocity>()) {
    d.positions.entities.push_back(e);
    d.positions.values.push_back(*world.get<Position>(e));
    d.velocities.entities.push_back(e);
    d.velocities.values.push_back(*world.get<Velocity>(e));
    if (auto drag = world.get<Drag>(e)) {
      d.drags.entities.push_back(e);
      d.drags.values.push_back(*drag);
    }
  }
  return d;
}

template <typename T>
bool advance_to(const SortedColumn<T>& column, std::size_t& i, Entity e) {
  while (i < column.entities.size() && column.entities[i] < e) ++i;
  return i < column.entities.size() && column.entities[i] == e;
}

void sparse_join(SparseData& d) {
  std::size_t ip = 0, iv = 0;
  for (std::size_t k = 0; k < d.drags.entities.size(); ++k) {
    const Entity e = d.drags.entities[k];
    if (!advance_to(d.positions, ip, e) || !advance_to(d.velocities, iv, e)) continue;
    integrate_with_drag(d.positions.values[ip], d.velocities.values[iv], d.drags.values[k]);
  }
}

void BM_BaselineSparse3(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  SparseData d = sparse_data(world);
  for (auto _ : state) {
    sparse_join(d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_BaselineSparse3)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// CPU time of this thread: on a shared, loaded machine the wall clock also
// counts the time other programs held the core.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Side by side on one machine: each repetition runs the store's form and its
// baseline back to back, so load on a shared machine hits both alike; the
// counters are the medians and their ratio (form / baseline).
template <typename Form, typename Baseline>
void interleaved(benchmark::State& state, Form&& form, Baseline&& baseline) {
  std::vector<double> form_us, base_us;
  auto time = [](auto& f) {
    const double start = thread_seconds();
    f();
    benchmark::ClobberMemory();
    return (thread_seconds() - start) * 1e6;
  };
  for (auto _ : state) {
    form_us.push_back(time(form));
    base_us.push_back(time(baseline));
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double f = median(form_us), b = median(base_us);
  state.counters["form_us"] = f;
  state.counters["baseline_us"] = b;
  state.counters["ratio"] = f / b;
}

// The 3-type view where Drag is on every other entity, against the sorted
// list join.
void BM_RatioSparseView3(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  SparseData d = sparse_data(world);
  interleaved(
      state,
      [&] {
        world.view<Position, Velocity, const Drag>().each(
            [](Position& p, Velocity& v, const Drag& drag) { integrate_with_drag(p, v, drag); });
      },
      [&] { sparse_join(d); });
}
BENCHMARK(BM_RatioSparseView3)->Arg(100'000)->Arg(1'000'000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The dense 2-type view against plain vectors.
void BM_RatioDenseView2(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  World world;
  fill(world, n);
  std::vector<Position> positions(n);
  std::vector<Velocity> velocities(n);
  interleaved(
      state,
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); },
      [&] {
        for (std::size_t i = 0; i < n; ++i) integrate(positions[i], velocities[i]);
      });
}
BENCHMARK(BM_RatioDenseView2)->Arg(100'000)->Arg(1'000'000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// query + get through the list, a handle's access taken and given back for
// every entity, against the dense 2-type view over the same world.
void BM_RatioQueryGetToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        const auto list = world.query<Position, Velocity>();
        for (Entity e : list) {
          auto v = list.get<Velocity>(e);
          integrate(*list.get_mut<Position>(e), *v);
        }
      },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioQueryGetToView2)->Arg(100'000)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// The same walk through a run of the list, which checks the access of both
// types once at its start instead of taking a handle's access per entity,
// against the dense 2-type view.
void BM_RatioQueryRunGetToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        const auto list = world.query<Position, Velocity>();
        const auto run = list.run<Position, const Velocity>();
        for (Entity e : run) {
          auto v = run.get<Velocity>(e);
          integrate(*run.get_mut<Position>(e), *v);
        }
      },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioQueryRunGetToView2)->Arg(100'000)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// A run of a list whose positions are not its sets' own (Drag on every other
// entity), so each of its values is looked up in its set, against the
// 3-type view over the same world.
void BM_RatioQuerySparseRunGetToView3(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        const auto list = world.query<Position, Velocity, Drag>();
        const auto run = list.run<Position, Velocity, const Drag>();
        for (Entity e : run) {
          auto drag = run.get<Drag>(e);
          integrate_with_drag(*run.get_mut<Position>(e), *run.get_mut<Velocity>(e), *drag);
        }
      },
      [&] {
        world.view<Position, Velocity, const Drag>().each(
            [](Position& p, Velocity& v, const Drag& d) { integrate_with_drag(p, v, d); });
      });
}
BENCHMARK(BM_RatioQuerySparseRunGetToView3)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// Only making the list (what every checked query pays before its first get),
// again and again while nothing changes, against the dense 2-type view.
void BM_RatioQueryListToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state, [&] { benchmark::DoNotOptimize(world.query<Position, Velocity>().size()); },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioQueryListToView2)->Arg(100'000)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// Making the list straight after its sets changed, so their entities are
// compared again (a list made while nothing changed knows they line up):
// an entity given both types and despawned again before each list.
void BM_RatioQueryListAfterChangeToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        const Entity e = world.spawn_entity();
        world.insert(e, Position{});
        world.insert(e, Velocity{});
        world.despawn_entity(e);
        benchmark::DoNotOptimize(world.query<Position, Velocity>().size());
      },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioQueryListAfterChangeToView2)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// Making the list where it is a copy (Drag on every other entity), and
// a list lent by a set that then changes while the list lives, so the set
// goes on with a copy of its entities: both make a new array each time.
void BM_SparseQueryList(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(world.query<Position, Velocity, Drag>().size());
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_SparseQueryList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_LentListThenChange(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto list = world.query<Position>();
    Entity e = world.spawn_entity();
    world.insert(e, Position{});
    benchmark::DoNotOptimize(list.size());
    world.despawn_entity(e);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LentListThenChange)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// What any form that visits the entities one at a time pays, checks or not:
// the same update over the same two storages' values, entity by entity with
// nothing carried from one entity's update to the next (as when each update
// sits behind its own calls), against the dense 2-type view, whose loop the
// compiler turns into vector instructions. The checked list form cannot go
// below this.
void BM_RatioOneByOneToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        auto positions = world.iter_mut<Position>();
        const auto velocities = world.iter<Velocity>();
        Position* p = positions.set().dense_values().data();
        const Velocity* v = velocities.set().dense_values().data();
        for (std::size_t i = 0, n = positions.size(); i < n; ++i) {
          integrate(p[i], v[i]);
          benchmark::ClobberMemory();
        }
      },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioOneByOneToView2)->Arg(100'000)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// The same with each value found by type through the World for every entity.
void BM_RatioQueryWorldGetToView2(benchmark::State& state) {
  World world;
  fill(world, static_cast<std::size_t>(state.range(0)));
  interleaved(
      state,
      [&] {
        for (Entity e : world.query<Position, Velocity>()) {
          auto v = world.get<Velocity>(e);
          integrate(*world.get_mut<Position>(e), *v);
        }
      },
      [&] { world.view<Position, const Velocity>().each([](Position& p, const Velocity& v) { integrate(p, v); }); });
}
BENCHMARK(BM_RatioQueryWorldGetToView2)->Arg(100'000)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// A world from empty with n entities holding two components, and the same
// records pushed onto three plain vectors (entities, positions, velocities).
void spawn_with_two(std::size_t n) {
  World world;
  for (std::size_t i = 0; i < n; ++i) {
    Entity e = world.spawn_entity();
    world.insert(e, Position{});
    world.insert(e, Velocity{});
  }
  benchmark::DoNotOptimize(world.live_count());
}
void push_onto_vectors(std::size_t n) {
  std::vector<Entity> entities;
  std::vector<Position> positions;
  std::vector<Velocity> velocities;
  for (std::size_t i = 0; i < n; ++i) {
    entities.push_back(Entity{static_cast<std::uint32_t>(i), 0});
    positions.push_back(Position{});
    velocities.push_back(Velocity{});
  }
  benchmark::DoNotOptimize(entities.data());
  benchmark::DoNotOptimize(positions.data());
  benchmark::DoNotOptimize(velocities.data());
}

// Spawning with two components against the same records pushed onto three
// plain vectors, both from empty.
void BM_RatioSpawnToVectors(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  interleaved(
      state, [&] { spawn_with_two(n); }, [&] { push_onto_vectors(n); });
}
BENCHMARK(BM_RatioSpawnToVectors)->Arg(100'000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// Minor page faults of this thread so far: each is a page of memory touched
// for the first time.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Fresh memory that spawning 100,000 entities with two components touches,
// beside the same records pushed onto three plain vectors: the page faults
// of one run from empty (freed memory handed back to the system first, the
// store's kept mappings too, so every page the run writes is a fresh one),
// medians of the runs; touched_mb is faults times the page size. again_faults:
// a second store run straight after the first, with nothing handed back, as
// when a world is made again.
void BM_SpawnPageFaults(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<double> form_faults, base_faults, again_faults;
  auto measure = [](auto&& run, bool fresh = true) {
    if (fresh) {
      malloc_trim(0);
      zem::release_spare_blocks();
    }
    const long before = page_faults();
    run();
    return static_cast<double>(page_faults() - before);
  };
  for (auto _ : state) {
    form_faults.push_back(measure([&] { spawn_with_two(n); }));
    again_faults.push_back(measure([&] { spawn_with_two(n); }, false));
    base_faults.push_back(measure([&] { push_onto_vectors(n); }));
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double page_mb = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
  const double f = median(form_faults), b = median(base_faults);
  state.counters["faults"] = f;
  state.counters["touched_mb"] = f * page_mb;
  state.counters["again_faults"] = median(again_faults);
  state.counters["vector_faults"] = b;
  state.counters["vector_touched_mb"] = b * page_mb;
  state.counters["bytes_per_entity"] = f * page_mb * 1e6 / static_cast<double>(n);
}
BENCHMARK(BM_SpawnPageFaults)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond);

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
