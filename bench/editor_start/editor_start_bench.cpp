// The editor's start: the real zem-editor program on the sample game, in a
// window under a private Xvfb server on whatever Vulkan device is present
// (lavapipe in CI), from the program's start to its first drawn frame (the
// marks file's "frame" line reaching 1). "warm:0" starts with an empty
// user cache folder each time, "warm:1" with what an earlier start left
// there: zem's pipeline cache, and the driver's own shader cache, which on
// the software driver is the one that holds compiled shaders (its pipeline
// cache data is a bare header). The goal is a first frame within 1 s on the
// software driver. Each case repeats ten times and reports the median and
// the minimum; "load1" is the machine's load as the start began.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "zem_base/testing/run_program.hpp"
#include "zem_bench/marks.hpp"
#include "zem_bench/scenes.hpp"
#include "zem_graphics/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0.0;
  in >> load;
  return load;
}

struct Start {
  double seconds = 0.0;
  bool drawn = false;
};

// Starts the editor and waits for its first frame, at most a minute; the
// editor is killed after.
Start start_editor(const fs::path& root, const fs::path& project, const fs::path& cache) {
  const fs::path marks = root / "marks.txt";
  fs::remove(marks);
  zem::testing::ProgramEnv env;
  env.set = {{"XDG_CONFIG_HOME", (root / "config").string()},
             {"XDG_CACHE_HOME", cache.string()},
             {"ZEM_MARKS_FILE", marks.string()}};
  const auto began = Clock::now();
  auto editor = zem::testing::start_program(ZEM_EDITOR_PROGRAM, {project.string()}, root, env);
  const auto give_up = began + std::chrono::minutes(1);
  while (Clock::now() < give_up && editor.running()) {
    if (zem_bench::frames_drawn(marks) >= 1) return {std::chrono::duration<double>(Clock::now() - began).count(), true};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

void BM_EditorStart(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  std::string pattern = (fs::temp_directory_path() / "zem-bench-start-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path project = root / "game";
  if (auto written = zem_bench::write_sample_with_cubes(project, 0); !written) {
    fs::remove_all(root);
    return state.SkipWithError(written.error().to_string().c_str());
  }
  {
    auto xvfb = zem_graphics::testing::XvfbServer::start(1920, 1200);
    if (!xvfb) {
      fs::remove_all(root);
      return state.SkipWithError(xvfb.error().to_string().c_str());
    }
    const fs::path cache = root / "cache";
    const fs::path cache_file = cache / "zem" / "pipelines.cache";
    if (warm) {
      // One start to fill the cache; the editor writes it after its first
      // frame.
      start_editor(root, project, cache);
      for (int i = 0; i < 500 && !fs::exists(cache_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto _ : state) {
      if (!warm) fs::remove_all(cache);
      const double load = load_average();
      const Start start = start_editor(root, project, cache);
      if (!start.drawn) {
        state.SkipWithError("the editor did not draw its first frame");
        break;
      }
      state.SetIterationTime(start.seconds);
      state.counters["load1"] = load;
      state.counters["cache_file"] = fs::exists(cache_file) ? 1 : 0;
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_EditorStart)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
