// Chunks generated and meshed per second: one chunk at a time on this
// thread, and a whole view (distance 4 around the outpost, default world)
// streamed with one worker and with a worker per processor.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "zem_ecs/world.hpp"
#include "zem_voxel/world.hpp"

namespace {

using namespace zem_voxel;

std::shared_ptr<const WorldGen> default_gen() {
  static const auto gen = std::make_shared<const WorldGen>(build_world_gen(1337, 56.0f, 64, 240.0f));
  return gen;
}

// Generation and meshing of the haven chunks around the outpost, one after
// the other on the calling thread (meshed with their own blocks only).
void generate_and_mesh_chunk(benchmark::State& state) {
  const auto gen = default_gen();
  std::int64_t chunks = 0;
  for (auto _ : state) {
    for (int y = -2; y <= 0; ++y)
      for (int z = -2; z <= 1; ++z)
        for (int x = -2; x <= 1; ++x) {
          BlockArrayPtr blocks = generate_chunk(*gen, {x, y, z});
          if (!blocks) continue;
          PaddedBlocks padded{};
          for (int ly = 0; ly < 16; ++ly)
            for (int lz = 0; lz < 16; ++lz)
              for (int lx = 0; lx < 16; ++lx) padded[padded_index(lx, ly, lz)] = (*blocks)[block_index(lx, ly, lz)];
          benchmark::DoNotOptimize(mesh_chunk(padded, glm::ivec3(x, y, z) * 16));
          ++chunks;
        }
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(generate_and_mesh_chunk)->Unit(benchmark::kMillisecond);

// A whole view streamed in: every wanted chunk loaded and every chunk with
// blocks meshed into its object. Items are the chunks with blocks.
void stream_view(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  const glm::vec3 spawn{0.5f, 5.0f, 3.5f};
  std::int64_t chunks = 0;
  for (auto _ : state) {
    zem_ecs::World ecs;
    VoxelWorld world = new_voxel_world(default_gen(), 4, ecs.spawn_entity(), workers);
    for (;;) {
      stream_chunks(world, ecs, spawn);
      bool done = world.pending.empty();
      for (const ChunkCoord& k : world.wanted) done = done && world.chunks.contains(k);
      if (done) break;
      std::this_thread::yield();
    }
    build_chunk_objects(world, ecs, spawn, std::nullopt, std::nullopt);
    for (const auto& [k, slot] : world.chunks) chunks += slot.blocks != nullptr;
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(stream_view)
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(std::max<std::size_t>(available_processors(), 1)))
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
