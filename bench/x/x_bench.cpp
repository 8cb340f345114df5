// The same small programs in x and in Lua 5.4, side by side. The x side runs
// `Main` of each program in one interpreter; the Lua side runs `lua5.4` as a
// process and takes the time the script measures around its own work, so
// process start-up is left out. Compare BM_X/<name> with BM_Lua/<name>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zem_x/interp.hpp"
#include "zem_x/parser.hpp"

namespace {

using namespace zem_x;

std::string program_path(const std::string& name, const char* ext) {
  return std::string(ZEM_X_BENCH_PROGRAMS) + "/" + name + ext;
}

class QuietHost : public interp::ScriptHost {
 public:
  bool is_module(std::string_view) override { return false; }
  value::TextResult<interp::XValue> call_module(std::string_view, std::string_view,
                                                std::span<const interp::XValue>) override {
    return std::unexpected(std::string("no modules"));
  }
  void display(std::string_view) override {}
  std::optional<std::string> read_module_source(std::string_view) override { return std::nullopt; }
  value::TextResult<interp::XValue> instantiate(std::span<const interp::XValue>, bool) override {
    return std::unexpected(std::string("no scene"));
  }
  value::TextResult<interp::XValue> call_object(std::string_view, std::span<const interp::XValue>) override {
    return std::unexpected(std::string("no objects"));
  }
  value::TextResult<interp::XValue> invoke(const value::FeatureHandle&, std::string_view,
                                           std::span<const interp::XValue>) override {
    return std::unexpected(std::string("no features"));
  }
  value::TextResult<interp::XValue> get_script_field(const value::FeatureHandle&, std::string_view) override {
    return std::unexpected(std::string("no features"));
  }
  value::TextResult<void> set_script_field(const value::FeatureHandle&, std::string_view, interp::XValue) override {
    return std::unexpected(std::string("no features"));
  }
};

void x_program(benchmark::State& state, const std::string& name) {
  std::ifstream f(program_path(name, ".x"));
  std::stringstream ss;
  ss << f.rdbuf();
  auto program = parser::parse_program(ss.str());
  if (!program) return state.SkipWithError(xerror_display(program.error()).c_str());
  QuietHost host;
  interp::Interpreter in(name + ".x");
  if (auto r = interp::run_program(in, *program, host); !r) return state.SkipWithError(xerror_display(r.error()).c_str());
  std::string result;
  for (auto _ : state) {
    auto r = interp::call_function(in, "Main", {}, host);
    if (!r) return state.SkipWithError(xerror_display(r.error()).c_str());
    result = value::value_display(*r);
  }
  state.SetLabel("result " + result);
}

void lua_program(benchmark::State& state, const std::string& name) {
  std::string command = "lua5.4 " + program_path(name, ".lua");
  std::string result;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return state.SkipWithError("cannot run lua5.4");
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, p) != nullptr;
    int status = pclose(p);
    double seconds = 0;
    char value[128] = {};
    if (!got || status != 0 || std::sscanf(line, "%lf %127s", &seconds, value) != 2)
      return state.SkipWithError("lua5.4 failed (is it installed?)");
    state.SetIterationTime(seconds);
    result = value;
  }
  state.SetLabel("result " + result);
}

const char* const kPrograms[] = {"fib", "count", "strings", "quicksort"};

int register_all() {
  for (const char* name : kPrograms) {
    std::string n = name;
    benchmark::RegisterBenchmark(("BM_X/" + n).c_str(), [n](benchmark::State& s) { x_program(s, n); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Lua/" + n).c_str(), [n](benchmark::State& s) { lua_program(s, n); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  return 0;
}
const int registered = register_all();

}  // namespace
