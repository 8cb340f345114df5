// The send pass of multiplayer_send: 1,000 synchronised objects among 10,000
// entities, every synchronised object moving each frame at 60 frames per
// second (so the 20-per-second rate limit lets a third of the frames send).
// Reported time is per frame.
#include <benchmark/benchmark.h>

#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_multiplayer/multiplayer.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using zem_multiplayer::MultiplayerRuntime;
using zem_scene::Transform;

struct Scene {
  zem_ecs::World world;
  MultiplayerRuntime runtime;
  std::vector<zem_ecs::Entity> synced;

  Scene(int entities, int synchronised) {
    runtime.state = zem_multiplayer::Running{zem_realtime::RealtimeClient{}};
    runtime.own_player = 1;
    runtime.ready = true;
    const int every = entities / synchronised;
    for (int i = 0; i < entities; ++i) {
      Transform t;
      t.translation = glm::vec3(float(i), 0.0f, 0.0f);
      auto e = zem_scene::spawn_named(world, "Object " + std::to_string(i), t);
      zem_gamesys::scene_file::ExtraData extra;
      if (i % every == 0) {
        extra.entries["realtime"] = zem_json::Value(zem_json::Object{});
        synced.push_back(e);
      } else {
        extra.entries["note"] = zem_json::Value("not synchronised");
      }
      world.insert(e, std::move(extra));
    }
    // Announce everything and accept it, so frames measure steady updates.
    zem_multiplayer::send_local_objects(world, runtime, 0.0);
    std::uint32_t id = 1;
    for (auto [request, entity] : runtime.pending_spawns) {
      auto& local = runtime.local_objects.at(entity);
      local.spawn_pending = false;
      local.object_id = id++;
    }
    runtime.pending_spawns.clear();
    runtime.client()->sector_buffer.clear();
  }
};

void BM_multiplayer_send(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double now = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    now += 1.0 / 60.0;
    for (auto e : scene.synced) scene.world.get_mut<Transform>(e)->translation.y += 0.01f;
    zem_multiplayer::send_local_objects(scene.world, scene.runtime, now);
    bytes += scene.runtime.client()->sector_buffer.size();
    zem_realtime::flush_realtime(*scene.runtime.client());
  }
  state.counters["bytes_per_frame"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(BM_multiplayer_send)->Args({10000, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace
