// Costs paid per frame or per file: the checked path resolution behind every
// read and modification-time query, whole reads, zem.project parsing, and
// writing a game pack.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "zem_resource/pack.hpp"
#include "zem_resource/project.hpp"

namespace fs = std::filesystem;
using namespace zem_resource;

namespace {

// Creates a temporary project on disk, fills it with small files and times single-file lookups, a
// read and packing against it; the project-file benchmark works on text alone. The disk benchmarks
// share one lazily built fixture, whose destructor deletes the whole tree at exit.
struct Fixture {
  fs::path root;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zem-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer, and the
    // directory it creates is unique to this run.
    root = ::mkdtemp(tmpl.data());
    create_project(root, "Bench").value();
    Resources res(root);
    // Spreads 200 files of 4096 bytes over ten folders, 20 in each. File 13 lands in level3, the
    // path the single-file benchmarks use.
    for (int k = 0; k < 200; ++k)
      res.write("assets/level" + std::to_string(k % 10) + "/file" + std::to_string(k) + ".bin", std::string(4096, 'x'))
          .value();
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ModifiedSecs(benchmark::State& state) {
  Resources res(fixture().root);
  for (auto _ : state) benchmark::DoNotOptimize(res.modified_secs("assets/level3/file13.bin"));
}
BENCHMARK(BM_ModifiedSecs);

void BM_Resolve(benchmark::State& state) {
  Resources res(fixture().root);
  for (auto _ : state) benchmark::DoNotOptimize(res.resolve("assets/level3/file13.bin"));
}
BENCHMARK(BM_Resolve);

void BM_ReadBytes4K(benchmark::State& state) {
  Resources res(fixture().root);
  for (auto _ : state) benchmark::DoNotOptimize(res.read_bytes("assets/level3/file13.bin"));
}
BENCHMARK(BM_ReadBytes4K);

void BM_ParseProjectFile(benchmark::State& state) {
  // Serialised once outside the loop, so only parsing is timed.
  std::string text = project_config_to_toml(ProjectConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(project_config_from_toml(text));
}
BENCHMARK(BM_ParseProjectFile);

void BM_WriteGamePack200Files(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(write_game_pack(fixture().root, {}));
}
BENCHMARK(BM_WriteGamePack200Files)->Unit(benchmark::kMillisecond);

}  // namespace
