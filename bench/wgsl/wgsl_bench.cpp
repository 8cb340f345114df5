// Compile time of whole shader modules, as the renderer compiles them at start-up.
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "zem_wgsl/wgsl.hpp"

namespace {

std::string read(const std::string& name) {
  std::ifstream in(std::string(ZEM_MODULES_DIR) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

void compile(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    auto words = zem_wgsl::compile_wgsl(source, "bench");
    if (!words) {
      state.SkipWithError(words.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(words->data());
  }
  state.counters["lines"] = static_cast<double>(lines(source));
}

// The renderer's built-in module (about 600 lines, 17 entry points).
void BM_BuiltinModule(benchmark::State& state) {
  static const std::string source = read("zem_render_vulkan/shaders/builtin.wgsl");
  compile(state, source);
}
BENCHMARK(BM_BuiltinModule)->Unit(benchmark::kMillisecond);

// The engine's largest single shader (the post-processing module).
void BM_LargestCorpusShader(benchmark::State& state) {
  static const std::string source = read("zem_post/shaders/post.wgsl");
  compile(state, source);
}
BENCHMARK(BM_LargestCorpusShader)->Unit(benchmark::kMillisecond);

// About 870 lines: the built-in module together with the shadow-volume
// extrusion compute text (its push block renamed to keep names apart).
void BM_LargeModule(benchmark::State& state) {
  static const std::string source = [] {
    std::string extrude = read("zem_shadow/shaders/extrude.wgsl");
    replace_all(extrude, "struct Push", "struct ExtrudePush");
    replace_all(extrude, "var<push_constant> pc: Push;", "var<push_constant> epc: ExtrudePush;");
    replace_all(extrude, "pc.", "epc.");
    return read("zem_render_vulkan/shaders/builtin.wgsl") + "\n" + extrude;
  }();
  compile(state, source);
}
BENCHMARK(BM_LargeModule)->Unit(benchmark::kMillisecond);

}  // namespace
