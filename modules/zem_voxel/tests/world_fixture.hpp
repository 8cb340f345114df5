// Small worlds for the streaming, editing and player tests.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "zem_ecs/world.hpp"
#include "zem_voxel/world.hpp"

namespace zem_voxel::testing {

// A haven of radius 16 and a few asteroids close by: cheap to generate.
inline std::shared_ptr<const WorldGen> small_gen() {
  return std::make_shared<const WorldGen>(build_world_gen(1337, 16.0f, 4, 64.0f));
}

using CoordSet = std::set<std::tuple<int, int, int>>;

inline CoordSet loaded(const VoxelWorld& w) {
  CoordSet out;
  for (const auto& [k, slot] : w.chunks) out.insert({k.x, k.y, k.z});
  return out;
}

// Streams at one position until every wanted chunk is loaded and nothing
// is pending (waiting for the workers when there are any).
inline void settle(VoxelWorld& w, zem_ecs::World& ecs, const glm::vec3& p) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    stream_chunks(w, ecs, p);
    bool done = w.pending.empty();
    for (const ChunkCoord& k : w.wanted) done = done && w.chunks.contains(k);
    if (done || std::chrono::steady_clock::now() > give_up) return;
    if (w.has_workers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zem_voxel::testing
