// The particle step at the full budget: 16 emitters of 1,024 particles each
// (16,384 particles), first with every particle alive all along (the cost
// of moving them), then with particles expiring and relaunching every frame.
#include <benchmark/benchmark.h>

#include "zem_particles/particles.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using zem_particles::ParticleEmitter;

zem_ecs::World full_world(float lifetime, float rate) {
  zem_ecs::World world;
  for (int i = 0; i < 16; ++i) {
    ParticleEmitter e;
    e.burst = 1024;
    e.rate = rate;
    e.lifetime = lifetime;
    e.spread_degrees = 40.0f;
    zem_scene::Transform t;
    t.translation = {static_cast<float>(i), 0.0f, 0.0f};
    zem_ecs::Entity entity = zem_scene::spawn_named(world, "emitter", t);
    world.insert(entity, e);
  }
  zem_particles::update_particles(world, 1.0f / 60.0f);
  return world;
}

// Lifetimes are at most 60 s: the world is rebuilt, untimed, before the
// particles would start to expire.
void BM_ParticleStepFullBudget(benchmark::State& state) {
  zem_ecs::World world = full_world(60.0f, 0.0f);
  int steps = 0;
  for (auto _ : state) {
    if (++steps == 3000) {
      state.PauseTiming();
      world = full_world(60.0f, 0.0f);
      steps = 0;
      state.ResumeTiming();
    }
    zem_particles::update_particles(world, 1.0f / 60.0f);
  }
  state.SetItemsProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_ParticleStepFullBudget);

// Lifetime 0.25 s at 60 steps per second: about 1/15 of the particles
// expire and are relaunched (rate-driven, with launch offsets) each step.
void BM_ParticleStepFullBudgetWithRelaunch(benchmark::State& state) {
  zem_ecs::World world = full_world(0.25f, 4096.0f);
  for (auto _ : state) zem_particles::update_particles(world, 1.0f / 60.0f);
  state.SetItemsProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_ParticleStepFullBudgetWithRelaunch);

}  // namespace
