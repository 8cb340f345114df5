// Spawning and saving from scripts against their baselines:
//  - 1,000 INSTANTIATE("Cube") calls from one script call, beside
//    spawn_scene of the same 1,000 one-object records one document each,
//    and in one document; BM_ScriptCalls is the interpreter's share (1,000
//    plain host calls);
//  - one Save.Set into a store of 10,000 entries (the whole file rewritten
//    under its lock, flushed and renamed), beside nlohmann/json writing the
//    same 10,000 entries the same way (pretty text, flushed, renamed).
// Compare BM_InstantiateWarm with BM_SpawnSceneWarm (a world whose storages
// have grown, as in a running game), BM_Instantiate with BM_SpawnScene and
// BM_SpawnSceneEach (fresh worlds: there the first growth of the storages,
// fresh pages from the kernel, weighs on the many small spawns far more),
// BM_SaveSet with BM_NlohmannWrite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "zem_core/app.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/host.hpp"
#include "zem_script/save.hpp"
#include "zem_x/interp.hpp"
#include "zem_x/parser.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSpawns = 1000;
constexpr int kEntries = 10000;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zem_script_host_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    std::ofstream(root / "zem.project") << "";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// A program whose function Run makes its effect; run with a host on `actor`.
struct Probe {
  explicit Probe(const std::string& source) : interp("bench") {
    auto program = zem_x::parser::parse_program(source);
    if (!program) std::abort();
    parsed = std::move(*program);
  }
  void load(zem_script::host::ScriptHost& host) {
    if (!zem_x::interp::run_program(interp, parsed, host)) std::abort();
  }
  void call(zem_script::host::ScriptHost& host) {
    if (!zem_x::interp::call_function(interp, "Run", {}, host)) std::abort();
  }
  zem_x::interp::Interpreter interp;
  zem_x::XProgram parsed;
};

void BM_Instantiate(benchmark::State& state) {
  Probe probe("CREATE Run() [\n  GRAB i IN 1000 [ INSTANTIATE(\"Cube\") ]\n]\n");
  for (auto _ : state) {
    state.PauseTiming();
    {
      zem_core::App app;
      zem_ecs::Entity actor = zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
      zem_script::host::ScriptHost host(app.world, actor, nullptr, nullptr);
      probe.load(host);
      state.ResumeTiming();
      probe.call(host);
      state.PauseTiming();
      if (app.world.live_count() != kSpawns + 1) std::abort();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_Instantiate)->Unit(benchmark::kMicrosecond);

void BM_SpawnScene(benchmark::State& state) {
  namespace sf = zem_gamesys::scene_file;
  sf::SceneFile scene;
  for (int i = 0; i < kSpawns; ++i) {
    sf::EntityData record;
    record.id = static_cast<std::uint32_t>(i);
    record.name = "Cube";
    record.model = zem_gamesys::Model{};
    scene.entities.push_back(std::move(record));
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      zem_core::App app;
      zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
      state.ResumeTiming();
      if (!sf::spawn_scene(app.world, scene)) std::abort();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_SpawnScene)->Unit(benchmark::kMicrosecond);

// The same two in one long-lived world whose storages have already grown,
// as in a running game: the spawned objects are removed between rounds.
void despawn_all_but(zem_ecs::World& world, zem_ecs::Entity keep) {
  for (zem_ecs::Entity e : zem_scene::root_entities(world))
    if (e != keep) zem_scene::despawn_recursive(world, e);
}

void BM_InstantiateWarm(benchmark::State& state) {
  Probe probe("CREATE Run() [\n  GRAB i IN 1000 [ INSTANTIATE(\"Cube\") ]\n]\n");
  zem_core::App app;
  zem_ecs::Entity actor = zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
  zem_script::host::ScriptHost host(app.world, actor, nullptr, nullptr);
  probe.load(host);
  for (auto _ : state) {
    probe.call(host);
    state.PauseTiming();
    despawn_all_but(app.world, actor);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_InstantiateWarm)->Unit(benchmark::kMicrosecond);

void BM_SpawnSceneWarm(benchmark::State& state) {
  namespace sf = zem_gamesys::scene_file;
  sf::SceneFile scene;
  for (int i = 0; i < kSpawns; ++i) {
    sf::EntityData record;
    record.id = static_cast<std::uint32_t>(i);
    record.name = "Cube";
    record.model = zem_gamesys::Model{};
    scene.entities.push_back(std::move(record));
  }
  zem_core::App app;
  zem_ecs::Entity actor = zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
  for (auto _ : state) {
    if (!sf::spawn_scene(app.world, scene)) std::abort();
    state.PauseTiming();
    despawn_all_but(app.world, actor);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_SpawnSceneWarm)->Unit(benchmark::kMicrosecond);

// The same records spawned one document per object, as a game spawning
// them one by one through scene spawning would.
void BM_SpawnSceneEach(benchmark::State& state) {
  namespace sf = zem_gamesys::scene_file;
  sf::SceneFile one;
  sf::EntityData record;
  record.name = "Cube";
  record.model = zem_gamesys::Model{};
  one.entities.push_back(record);
  for (auto _ : state) {
    state.PauseTiming();
    {
      zem_core::App app;
      zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
      state.ResumeTiming();
      for (int i = 0; i < kSpawns; ++i)
        if (!sf::spawn_scene(app.world, one)) std::abort();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_SpawnSceneEach)->Unit(benchmark::kMicrosecond);

void BM_DirectInserts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      zem_core::App app;
      zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
      state.ResumeTiming();
      for (int i = 0; i < kSpawns; ++i) {
        auto e = zem_scene::spawn_named(app.world, "Cube", zem_scene::Transform{});
        app.world.insert(e, zem_gamesys::Model{});
        app.world.insert(e, zem_scene::RootOrder{static_cast<std::uint32_t>(i)});
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DirectInserts)->Unit(benchmark::kMicrosecond);

// What 1,000 host calls cost the interpreter alone (Entity.Id each).
void BM_ScriptCalls(benchmark::State& state) {
  Probe probe("TAKE Entity\nCREATE Run() [\n  GRAB i IN 1000 [ Entity.Id() ]\n]\n");
  zem_core::App app;
  zem_ecs::Entity actor = zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
  zem_script::host::ScriptHost host(app.world, actor, nullptr, nullptr);
  probe.load(host);
  for (auto _ : state) probe.call(host);
  state.SetItemsProcessed(state.iterations() * kSpawns);
}
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMicrosecond);

// The same entries for both writers: integers, floats, texts and vectors.
std::string entry_key(int i) { return "entry" + std::to_string(100000 + i); }

void BM_SaveSet(benchmark::State& state) {
  Folder folder;
  const fs::path file = folder.root / "saves" / "bench.json";
  zem_core::App app;
  zem_ecs::Entity actor = zem_scene::spawn_named(app.world, "actor", zem_scene::Transform{});
  Probe probe("TAKE Save\nCREATE Run() [ Save.Set(\"entry100000\", 1) ]\n");
  zem_script::host::ScriptHost host(app.world, actor, nullptr, nullptr);
  probe.load(host);
  // Fill the store once without writing 10,000 files: the entries go in
  // directly, then one Set writes them all.
  {
    auto data = zem_script::save::SaveData{};
    data.path = file;
    data.loaded = true;
    for (int i = 0; i < kEntries; ++i) {
      zem_json::Value v;
      switch (i % 4) {
        case 0:
          v = zem_json::Value(static_cast<std::int64_t>(i));
          break;
        case 1:
          v = zem_json::Value(i * 0.25);
          break;
        case 2:
          v = zem_json::Value("text " + std::to_string(i));
          break;
        default:
          v = zem_json::Value(zem_json::Object{
              {"$vector", zem_json::Value(zem_json::Array{zem_json::Value(static_cast<double>(i)), zem_json::Value(0.5),
                                                          zem_json::Value(-1.0)})}});
      }
      data.values.emplace(entry_key(i), std::move(v));
    }
    app.world.insert_resource(std::move(data));
  }
  for (auto _ : state) probe.call(host);
  if (app.world.resource<zem_script::save::SaveData>()->values.size() != kEntries) std::abort();
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveSet)->Unit(benchmark::kMicrosecond);

void BM_NlohmannWrite(benchmark::State& state) {
  Folder folder;
  const fs::path file = folder.root / "saves" / "bench.json";
  fs::create_directories(file.parent_path());
  nlohmann::json doc = nlohmann::json::object();  // std::map: keys in byte order
  for (int i = 0; i < kEntries; ++i) {
    switch (i % 4) {
      case 0:
        doc[entry_key(i)] = i;
        break;
      case 1:
        doc[entry_key(i)] = i * 0.25;
        break;
      case 2:
        doc[entry_key(i)] = "text " + std::to_string(i);
        break;
      default:
        doc[entry_key(i)] = {{"$vector", {static_cast<double>(i), 0.5, -1.0}}};
    }
  }
  for (auto _ : state) {
    doc["entry100000"] = 1;
    const std::string text = doc.dump(2);
    const fs::path temporary = folder.root / "saves" / "bench.json.tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
      std::abort();
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) std::abort();
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
