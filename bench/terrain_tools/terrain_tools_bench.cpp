// The terrain tools against the anchor of filling one tile with hills
// (generate_terrain_heights): one sculpt frame (the pick and one brush step
// with the seams unified) at the corner where four tiles of a 3 × 3 group
// meet, for tiles of 257² and 1025² samples; and planning a 1025² tile
// beside another, made afresh and kept while hovering.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zem_editor_model/state.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_editor_terrain/terrain_tools.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

using zem_ecs::Entity;
using zem_gamesys::terrain::Terrain;

constexpr float kSize = 64.0f;

Terrain hills(std::uint32_t resolution, float x, float z) {
  Terrain t;
  t.size = kSize;
  t.resolution = resolution;
  t.heights.assign(static_cast<std::size_t>(resolution) * resolution, 0.0f);
  zem_gamesys::terrain::generate_terrain_heights(t, 7, 6.0f, 0.5f, x + kSize / 2.0f, z + kSize / 2.0f);
  return t;
}

Entity add_tile(zem_ecs::World& world, std::uint32_t resolution, float x, float z, bool grouped) {
  zem_scene::Transform t;
  t.translation = {x, 0.0f, z};
  const Entity e = zem_scene::spawn_named(world, "Tile", t);
  world.insert(e, hills(resolution, x, z));
  if (grouped) zem_editor::set_stitch_group(world, e, "terrain-1");
  return e;
}

void generate_terrain_heights_anchor(benchmark::State& bench) {
  Terrain t = hills(static_cast<std::uint32_t>(bench.range(0)), 0.0f, 0.0f);
  std::uint32_t seed = 0;
  for (auto _ : bench) {
    zem_gamesys::terrain::generate_terrain_heights(t, ++seed, 6.0f, 0.5f, 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(generate_terrain_heights_anchor)->Arg(257)->Arg(1025)->Unit(benchmark::kMillisecond);

void sculpt_frame_3x3(benchmark::State& bench) {
  const auto resolution = static_cast<std::uint32_t>(bench.range(0));
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_ecs::World& world = state.app->world;
  Entity centre{};
  for (int dz = -1; dz <= 1; ++dz)
    for (int dx = -1; dx <= 1; ++dx) {
      const Entity e =
          add_tile(world, resolution, static_cast<float>(dx) * kSize, static_cast<float>(dz) * kSize, true);
      if (dx == 0 && dz == 0) centre = e;
    }
  zem_scene::propagate_transforms(world);
  state.selection = centre;
  state.terrain_brush = zem_editor::TerrainBrush{4.0f, 0.5f, zem_editor::SculptMode::Raise};
  // A camera above and in front of the corner (32, 0, 32) that the centre
  // tile shares with three others, looking at it.
  zem_editor::EditorCamera camera;
  camera.target = {32.0f, 0.0f, 32.0f};
  camera.distance = 60.0f;
  camera.pitch = 0.8f;
  const zem_editor::SculptView view{
      ImRect(0.0f, 0.0f, 1200.0f, 800.0f),
      zem_render::draw::camera_view_proj(zem_editor::editor_view_projection(camera, 1.5f))};
  const ImVec2 pointer(600.0f, 400.0f);
  zem_editor::SculptStroke stroke;
  // Raising and lowering by turns keeps the ground where it started, so
  // every frame picks and sculpts the same ground.
  bool lower = false;
  for (auto _ : bench) {
    const auto hit = zem_editor::terrain_pick(state, view, pointer);
    if (!hit) {
      bench.SkipWithError("the pick missed the terrain");
      break;
    }
    zem_editor::sculpt_at(state, hit->point, stroke, lower, 1.0f / 60.0f);
    lower = !lower;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(sculpt_frame_3x3)->Arg(257)->Arg(1025)->Unit(benchmark::kMillisecond);

void plan_stitched_tile_1025(benchmark::State& bench) {
  const bool kept = bench.range(0) != 0;
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_ecs::World& world = state.app->world;
  const Entity source = add_tile(world, 1025, 0.0f, 0.0f, false);
  add_tile(world, 1025, 0.0f, kSize, false);  // touches the slot's corner only
  zem_scene::propagate_transforms(world);
  zem_editor::StitchPlanCache cache;
  for (auto _ : bench) {
    auto plan = zem_editor::plan_stitched_tile(world, source, 1, 0, 1, kept ? &cache : nullptr);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(plan_stitched_tile_1025)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
