// Compile time of whole shader modules, as the renderer compiles them at
// start-up. Beside each, glslang compiling the same shaders from GLSL: the
// set-up translates our SPIR-V of every entry point to GLSL once with
// spirv-cross (Vulkan GLSL 450), and the glslang benchmark times parsing,
// linking and writing SPIR-V for all of them. Compare BM_BuiltinModule with
// BM_BuiltinModuleGlslang, and so on; run with
//   --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
// so that the machine's load falls on both alike.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "zem_wgsl/wgsl.hpp"

extern char** environ;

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

// ---------------------------------------------------------------- glslang

struct GlslShader {
  std::string entry;
  EShLanguage stage;
  std::string text;
};

// The same shaders as GLSL, or the reason there are none.
struct GlslLibrary {
  std::vector<GlslShader> shaders;
  std::string error;
};

struct EntryPoint {
  std::string name;
  std::uint32_t model;
};

std::vector<EntryPoint> entry_points(const std::vector<std::uint32_t>& words) {
  std::vector<EntryPoint> out;
  constexpr std::uint32_t kOpEntryPoint = 15;
  for (size_t at = 5; at < words.size();) {
    std::uint32_t count = words[at] >> 16;
    if (count == 0) break;
    if ((words[at] & 0xFFFFu) == kOpEntryPoint && count >= 4) {
      const char* name = reinterpret_cast<const char*>(&words[at + 3]);
      out.push_back({std::string(name, strnlen(name, (count - 3) * 4)), words[at + 1]});
    }
    at += count;
  }
  return out;
}

// A temporary file of our own, removed when this goes out of scope.
struct TempFile {
  std::string path;
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-wgsl-bench-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      path = pattern;
    }
  }
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// Runs spirv-cross with these arguments (no shell in between); true when it
// ended with status 0.
bool run_spirv_cross(std::vector<std::string> args) {
  args.insert(args.begin(), ZEM_SPIRV_CROSS);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, ZEM_SPIRV_CROSS, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

GlslLibrary glsl_library(const std::string& source) {
  GlslLibrary lib;
  auto words = zem_wgsl::compile_wgsl(source, "bench");
  if (!words) {
    lib.error = words.error().to_string();
    return lib;
  }
  TempFile spirv, glsl;
  if (spirv.path.empty() || glsl.path.empty()) {
    lib.error = "no temporary file";
    return lib;
  }
  std::ofstream(spirv.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words->data()), static_cast<std::streamsize>(words->size() * 4));
  for (const EntryPoint& e : entry_points(*words)) {
    std::string stage;
    EShLanguage language;
    switch (e.model) {
      case 0:
        stage = "vert";
        language = EShLangVertex;
        break;
      case 4:
        stage = "frag";
        language = EShLangFragment;
        break;
      case 5:
        stage = "comp";
        language = EShLangCompute;
        break;
      default:
        lib.error = "entry point " + e.name + " has a stage spirv-cross cannot write";
        return lib;
    }
    if (!run_spirv_cross({spirv.path, "--vulkan-semantics", "--version", "450", "--remove-unused-variables", "--entry",
                          e.name, "--stage", stage, "--output", glsl.path})) {
      lib.error = "spirv-cross failed on entry point " + e.name;
      return lib;
    }
    std::ifstream in(glsl.path);
    std::stringstream ss;
    ss << in.rdbuf();
    lib.shaders.push_back({e.name, language, ss.str()});
  }
  if (lib.shaders.empty()) lib.error = "no entry points";
  return lib;
}

// One GLSL shader to SPIR-V for Vulkan 1.1 (SPIR-V 1.3, as our modules are),
// the way glslangValidator -V does it; the message on failure.
std::string glslang_compile(const GlslShader& s, std::vector<std::uint32_t>& spirv) {
  glslang::TShader shader(s.stage);
  const char* text = s.text.c_str();
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, s.stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  if (!shader.parse(GetDefaultResources(), 450, false, messages)) return s.entry + ": " + shader.getInfoLog();
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) return s.entry + ": " + program.getInfoLog();
  spirv.clear();
  glslang::GlslangToSpv(*program.getIntermediate(s.stage), spirv);
  return {};
}

void compile_glslang(benchmark::State& state, const GlslLibrary& lib) {
  static const bool initialised = glslang::InitializeProcess();
  if (!initialised) {
    state.SkipWithError("glslang did not initialise");
    return;
  }
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::vector<std::uint32_t> spirv;
  for (auto _ : state) {
    for (const GlslShader& s : lib.shaders) {
      std::string error = glslang_compile(s, spirv);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      benchmark::DoNotOptimize(spirv.data());
    }
  }
  state.counters["shaders"] = static_cast<double>(lib.shaders.size());
}

// ---------------------------------------------------------------- modules

const std::string& builtin_module() {
  static const std::string source = read("zem_render_vulkan/shaders/builtin.wgsl");
  return source;
}

const std::string& largest_corpus_shader() {
  static const std::string source = read("zem_post/shaders/post.wgsl");
  return source;
}

const std::string& large_module() {
  static const std::string source = [] {
    std::string extrude = read("zem_shadow/shaders/extrude.wgsl");
    replace_all(extrude, "struct Push", "struct ExtrudePush");
    replace_all(extrude, "var<push_constant> pc: Push;", "var<push_constant> epc: ExtrudePush;");
    replace_all(extrude, "pc.", "epc.");
    return builtin_module() + "\n" + extrude;
  }();
  return source;
}

// The renderer's built-in module (about 600 lines, 17 entry points).
void BM_BuiltinModule(benchmark::State& state) { compile(state, builtin_module()); }
BENCHMARK(BM_BuiltinModule)->Unit(benchmark::kMillisecond);

void BM_BuiltinModuleGlslang(benchmark::State& state) {
  static const GlslLibrary lib = glsl_library(builtin_module());
  compile_glslang(state, lib);
}
BENCHMARK(BM_BuiltinModuleGlslang)->Unit(benchmark::kMillisecond);

// The engine's largest single shader (the post-processing module).
void BM_LargestCorpusShader(benchmark::State& state) { compile(state, largest_corpus_shader()); }
BENCHMARK(BM_LargestCorpusShader)->Unit(benchmark::kMillisecond);

void BM_LargestCorpusShaderGlslang(benchmark::State& state) {
  static const GlslLibrary lib = glsl_library(largest_corpus_shader());
  compile_glslang(state, lib);
}
BENCHMARK(BM_LargestCorpusShaderGlslang)->Unit(benchmark::kMillisecond);

// About 870 lines: the built-in module together with the shadow-volume
// extrusion compute text (its push block renamed to keep names apart).
void BM_LargeModule(benchmark::State& state) { compile(state, large_module()); }
BENCHMARK(BM_LargeModule)->Unit(benchmark::kMillisecond);

void BM_LargeModuleGlslang(benchmark::State& state) {
  static const GlslLibrary lib = glsl_library(large_module());
  compile_glslang(state, lib);
}
BENCHMARK(BM_LargeModuleGlslang)->Unit(benchmark::kMillisecond);

}  // namespace
