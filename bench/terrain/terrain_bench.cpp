// Terrain work on the largest grid (1025 x 1025): the content hash that
// every watcher recomputes each frame, hill generation, one brush stroke,
// height lookups and vertical ray casts.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zem_gamesys/terrain.hpp"

namespace {

using namespace zem_gamesys::terrain;

Terrain hills(std::uint32_t resolution) {
  Terrain t;
  t.size = 256.0f;
  t.resolution = resolution;
  t.heights.assign(static_cast<std::size_t>(resolution) * resolution, 0.0f);
  generate_terrain_heights(t, 17, 20.0f, 0.5f, 0.0f, 0.0f);
  return t;
}

void content_hash(benchmark::State& state) {
  const Terrain t = hills(1025);
  for (auto _ : state) benchmark::DoNotOptimize(terrain_content_hash(t));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.heights.size()));
}
BENCHMARK(content_hash)->Unit(benchmark::kMillisecond);

void generate(benchmark::State& state) {
  Terrain t = hills(1025);
  std::uint32_t seed = 0;
  for (auto _ : state) {
    generate_terrain_heights(t, ++seed, 20.0f, 0.5f, 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.heights.size()));
}
BENCHMARK(generate)->Unit(benchmark::kMillisecond);

void brush(benchmark::State& state) {
  Terrain t = hills(1025);
  const auto mode = static_cast<TerrainBrushMode>(state.range(0));
  for (auto _ : state) {
    apply_terrain_brush(t, mode, 10.0f, -5.0f, 8.0f, 0.1f, 4.0f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(brush)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);  // Raise, Smooth

void height_lookup(benchmark::State& state) {
  const Terrain t = hills(1025);
  float x = -127.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(terrain_height_at(t, x, 0.3f * x));
    x = x > 127.0f ? -127.0f : x + 0.731f;
  }
}
BENCHMARK(height_lookup);

void vertical_ray(benchmark::State& state) {
  const Terrain t = hills(1025);
  float x = -127.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(raycast_terrain(t, {x, 100.0f, 0.5f * x}, {0.0f, -1.0f, 0.0f}, 500.0f));
    x = x > 127.0f ? -127.0f : x + 0.731f;
  }
}
BENCHMARK(vertical_ray)->Unit(benchmark::kMicrosecond);

}  // namespace
