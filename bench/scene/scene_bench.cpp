// Reading and writing a scene of 10,000 entities (mixed components, a
// hierarchy of small groups), in bytes per second of document text; and
// spawning it into a World and collecting it back, in entities per second.
// Beside the read, the same text parsed into the DOM of nlohmann/json and of
// simdjson: compare BM_ReadScene with BM_ReadSceneNlohmannDom and
// BM_ReadSceneSimdjsonDom.
#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys;
using namespace zem_gamesys::scene_file;

SceneFile make_scene(std::uint32_t count) {
  SceneFile s;
  s.entities.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    EntityData e;
    e.id = i;
    e.name = "Object " + std::to_string(i);
    if (i % 10 != 0) e.parent = i - i % 10;
    float f = static_cast<float>(i);
    e.transform.translation = {f * 0.37f, f * -0.011f, 12.5f + f * 0.003f};
    e.transform.rotation = glm::quat(0.9238795f, 0.0f, 0.38268343f, 0.0f);
    e.transform.scale = {1.0f, 1.0f + f * 0.0001f, 1.0f};
    switch (i % 5) {
      case 0: {
        Model m;
        m.mesh = MeshKind::Sphere;
        m.color = {0.2f, 0.4f, f / count, 1.0f};
        m.texture = "textures/stone.png";
        e.model = m;
        e.collider = physics::Collider{};
        e.rigid_body = physics::RigidBody{};
        break;
      }
      case 1:
        e.light = Light{};
        break;
      case 2:
        e.sprite = Sprite{};
        e.tags = {"pickup"};
        break;
      case 3: {
        Script sc;
        sc.path = "scripts/enemy.x";
        sc.values["speed"] = FieldValue(std::in_place_index<2>, 2.5 + i);
        sc.values["name"] = FieldValue(std::in_place_index<4>, std::string("enemy"));
        e.script = sc;
        e.audio = audio::AudioSource{};
        break;
      }
      default:
        e.particle_emitter = particles::ParticleEmitter{};
        e.extra.entries["cinematic"] = zem_json::Object{{"shot", static_cast<std::uint64_t>(i)}};
    }
    s.entities.push_back(std::move(e));
  }
  return s;
}

void BM_ReadScene(benchmark::State& state) {
  std::string text = scene_file_to_json(make_scene(10000));
  for (auto _ : state) {
    auto scene = scene_file_from_json(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

void BM_ReadSceneNlohmannDom(benchmark::State& state) {
  std::string text = scene_file_to_json(make_scene(10000));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSceneNlohmannDom)->Unit(benchmark::kMillisecond);

void BM_ReadSceneSimdjsonDom(benchmark::State& state) {
  std::string text = scene_file_to_json(make_scene(10000));
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSceneSimdjsonDom)->Unit(benchmark::kMillisecond);

void BM_WriteScene(benchmark::State& state) {
  SceneFile scene = make_scene(10000);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = scene_file_to_json(scene);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteScene)->Unit(benchmark::kMillisecond);

void BM_SpawnScene(benchmark::State& state) {
  SceneFile scene = make_scene(10000);
  for (auto _ : state) {
    state.PauseTiming();
    zem_ecs::World world;
    state.ResumeTiming();
    auto spawned = spawn_scene(world, scene);
    if (!spawned) state.SkipWithError(spawned.error().to_string().c_str());
    benchmark::DoNotOptimize(spawned);
    state.PauseTiming();
    world = zem_ecs::World();  // teardown is not what is measured
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene.entities.size()));
}
BENCHMARK(BM_SpawnScene)->Unit(benchmark::kMillisecond);

void BM_CollectScene(benchmark::State& state) {
  SceneFile scene = make_scene(10000);
  zem_ecs::World world;
  if (!spawn_scene(world, scene)) state.SkipWithError("spawn failed");
  const std::vector<zem_ecs::Entity> roots = zem_scene::root_entities(world);
  for (auto _ : state) {
    auto records = collect_scene(world, roots);
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene.entities.size()));
}
BENCHMARK(BM_CollectScene)->Unit(benchmark::kMillisecond);

}  // namespace
