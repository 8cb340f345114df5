// Draw lists of a scene of 10,000 models and a pick among 1,000 models.
#include <benchmark/benchmark.h>

#include "zem_render/draw.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace draw = zem_render::draw;

// A grid of primitive models in front of a camera at the origin looking
// down -Z; every tenth model is transparent, every seventh selected.
void fill(zem_ecs::World& world, int count, draw::RenderView& view) {
  for (int i = 0; i < count; ++i) {
    zem_scene::Transform t;
    t.translation = {static_cast<float>(i % 100) - 50.0f, static_cast<float>((i / 100) % 100) - 50.0f,
                     -5.0f - static_cast<float>(i % 37)};
    const zem_ecs::Entity e = zem_scene::spawn_named(world, "m", t);
    zem_gamesys::Model m;
    m.mesh = zem_render::kMeshKinds[i % 7];
    if (i % 10 == 0) m.color.a = 0.5f;
    world.insert(e, m);
    if (i % 7 == 0) view.selected.push_back(e);
  }
}

void BM_BuildDrawLists(benchmark::State& state) {
  zem_ecs::World world;
  draw::RenderView view;
  fill(world, static_cast<int>(state.range(0)), view);
  view.selected.resize(8);  // the editor selects a handful
  const zem_render::ModelCache cache;
  for (auto _ : state) {
    auto lists = draw::build_draw_lists(world, view, nullptr, cache);
    benchmark::DoNotOptimize(lists.opaque.data());
    auto batches = draw::batch_draws(lists.opaque, true);
    benchmark::DoNotOptimize(batches.instances.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildDrawLists)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PickEntity(benchmark::State& state) {
  zem_ecs::World world;
  draw::RenderView view;
  fill(world, static_cast<int>(state.range(0)), view);
  const draw::Ray ray{{0.3f, 0.2f, 10.0f}, {0.0f, 0.0f, -1.0f}};
  for (auto _ : state) benchmark::DoNotOptimize(draw::pick_entity(world, ray));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PickEntity)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
