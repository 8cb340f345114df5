// The editor sitting idle: the real zem-editor program on the sample game,
// and on the sample with 1,000 cubes added, in a window under a private
// Xvfb server on whatever Vulkan device is present (lavapipe in CI). Once
// its first frames have settled (no frame for 3 s), its CPU time is read
// from /proc over 20 s. Counters: "cpu_percent" of one core (the goal is
// below 2 in both) and "frames" drawn meanwhile, as the marks file's
// "frame" line counts them (the file is rewritten on every wake, drawn or
// not).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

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

// User and system CPU seconds of the process so far, all its threads.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends at the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_IdleEditor(benchmark::State& state) {
  const int cubes = static_cast<int>(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "zem-bench-idle-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path project = root / "game";
  if (auto written = zem_bench::write_sample_with_cubes(project, cubes); !written) {
    fs::remove_all(root);
    return state.SkipWithError(written.error().to_string().c_str());
  }
  {
    auto xvfb = zem_graphics::testing::XvfbServer::start(1920, 1200);
    if (!xvfb) {
      fs::remove_all(root);
      return state.SkipWithError(xvfb.error().to_string().c_str());
    }
    const fs::path marks = root / "marks.txt";
    zem::testing::ProgramEnv env;
    env.set = {{"XDG_CONFIG_HOME", (root / "config").string()}, {"ZEM_MARKS_FILE", (root / "marks.txt").string()}};
    auto editor = zem::testing::start_program(ZEM_EDITOR_PROGRAM, {project.string()}, root, env);
    // Settled: no frame for 3 s (the first frames, the sample's spark
    // burst and the status line's fade), within two minutes.
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    long started = 0;
    auto changed_at = Clock::now();
    while (Clock::now() < give_up && editor.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long frames = zem_bench::frames_drawn(marks);
      if (frames != started) {
        started = frames;
        changed_at = Clock::now();
      } else if (started > 0 && Clock::now() - changed_at >= std::chrono::seconds(3)) {
        break;
      }
    }
    if (!editor.running() || started == 0) {
      state.SkipWithError("the editor did not start drawing");
    } else {
      for (auto _ : state) {
        const double cpu_before = cpu_seconds(editor.pid());
        const auto wall_before = Clock::now();
        const long frames_before = zem_bench::frames_drawn(marks);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const long frames = zem_bench::frames_drawn(marks) - frames_before;
        const double cpu = cpu_seconds(editor.pid()) - cpu_before;
        const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["frames"] = static_cast<double>(frames);
      }
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_IdleEditor)->Arg(0)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
