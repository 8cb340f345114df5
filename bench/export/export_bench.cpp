// Export of a 200 MB project (Signed, and Signed + Encrypted) beside a plain
// `cp -r` of the same files. The project and a stand-in player (a file with
// an empty trust slot and this build's id) are generated in a temporary
// folder when the benchmark starts.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "zem_export_security/export.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/trust_slot.hpp"

// Times two kinds of export and a recursive copy over one shared set of files, so that the three
// MB/s figures can be compared directly. The benchmarks take their paths from a single lazily
// built fixture and write their results beside the project under its root. Each iteration must
// delete its result before the next one begins, and that deletion is kept off the clock.
extern char** environ;

namespace zx = zem_export_security;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 200;
// In bytes this is 200 * 1,048,576 = 209,715,200.
constexpr std::size_t kFileSize = 1 << 20;  // 200 files of 1 MiB

struct Fixture {
  fs::path root;
  fs::path project;
  fs::path editor;
  std::optional<std::string> old_config;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zem-export-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    project = root / "game";
    editor = root / "zem";
    fs::create_directories(project / "assets");
    fs::create_directories(editor);
    std::ofstream(project / "zem.project") << "[project]\ntitle = \"Bench\"\n";
    // The fixed seed gives the same file contents in every run.
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(kFileSize / 8);
    for (std::size_t k = 0; k < kFiles; ++k) {
      // The block is refilled for each file, so the blobs differ from one another.
      for (auto& v : block) v = rng();
      std::ofstream(project / "assets" / ("blob" + std::to_string(k) + ".bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kFileSize));
    }
    // The stand-in player: some bytes, one empty slot, the build id.
    std::string player(1 << 20, '\x90');
    auto marker = zx::trust_slot_marker();
    std::string slot(reinterpret_cast<const char*>(marker.data()), marker.size());
    slot.append(112, '\0');
    player += slot + "zem-build-id:" + std::string(zx::build_id());
    std::ofstream(editor / "zem-player", std::ios::binary) << player;
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    auto key = zx::generate_publisher_key();
    if (!key || !zx::create_publisher_key_file(*key, *zx::publisher_key_path())) std::abort();
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Decimal megabytes: 209,715,200 / 1e6 is about 209.7, not 200.
  double megabytes() const { return static_cast<double>(kFiles * kFileSize) / 1e6; }
};

Fixture& fixture() {
  // Built on the first call, which both callers make before their timed loop, and destroyed at
  // normal program exit.
  static Fixture f;
  return f;
}

zx::ExportCard linux_card() {
  // Returns a copy, because the scanned entries die with this function.
  for (zx::RegistryEntry& e : zx::scan_hooks({}))
    if (auto* c = std::get_if<zx::ExportCard>(&e); c && c->id == "linux") return *c;
  std::abort();
}

void export_with(benchmark::State& state, zx::ProtectionMode mode) {
  Fixture& f = fixture();
  zx::ExportRequest r;
  r.target = linux_card();
  r.player = zx::find_player(r.target, f.editor);
  r.editor_folder = f.editor;
  r.project_root = f.project;
  r.title = "Bench";
  r.output_folder = f.root / "out";
  r.protection = mode;
  for (auto _ : state) {
    auto out = zx::export_game(r);
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    state.PauseTiming();
    fs::remove_all(f.root / "out");
    state.ResumeTiming();
  }
  // The rate multiplies the size by the iteration count: three exports in 6 s of wall time give 3
  // * 209.7 / 6, about 105 MB/s.
  state.counters["MB/s"] = benchmark::Counter(f.megabytes(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExportSigned(benchmark::State& state) { export_with(state, zx::ProtectionMode::Signed); }
void BM_ExportEncrypted(benchmark::State& state) { export_with(state, zx::ProtectionMode::Encrypted); }

void BM_CopyRecursive(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string src = f.project.string(), dst = (f.root / "copy").string();
  for (auto _ : state) {
    const char* argv[] = {"cp", "-r", src.c_str(), dst.c_str(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cp did not start");
      return;
    }
    // The spawn returns while cp is still running, so the wait belongs inside the timed part.
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.PauseTiming();
    // If dst were still there, cp -r would copy into it as dst/game instead of creating it afresh.
    fs::remove_all(dst);
    state.ResumeTiming();
  }
  state.counters["MB/s"] = benchmark::Counter(f.megabytes(), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ExportSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportEncrypted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time matters here because cp works in a child process, whose CPU time is not the
// benchmark's own.
BENCHMARK(BM_CopyRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
