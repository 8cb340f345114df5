// Memory held by x scripts that make reference cycles: a list holding
// itself, two objects pointing at each other, an object storing its own bound
// method. Each pattern makes 400,000 cycles in a fresh interpreter that is
// then destroyed; rss_left_kb is the resident memory left over (the goal is
// under 1 MB). The frame loop calls a script that makes such cycles every
// frame for 10,000 frames; rss_growth_kb compares frame 10,000 with frame
// 1,000 (the goal is steady memory).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "zem_x/interp.hpp"
#include "zem_x/parser.hpp"

namespace {

using namespace zem_x;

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

// Resident memory in KiB, after handing freed memory back to the system.
long resident_kb() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

const char* const kPatterns[] = {
    "ANY Make(INTEGER n) [ GRAB i IN n [ INDEX l: [i]\n l.Add(l) ] ]\n",
    "ANY Make(INTEGER n) [ GRAB i IN n [ OBJECT a: {}\n OBJECT b: {Other: a}\n a.Other: b ] ]\n",
    "CREATE Enemy [ ANY OnHit: NULL\n CREATE New() [ OnHit: Hit ]\n CREATE Hit() [ ] ]\n"
    "ANY Make(INTEGER n) [ GRAB i IN n [ ANY e: NEW Enemy() ] ]\n",
};
const char* const kNames[] = {"list_self", "object_pair", "bound_method"};

bool make_cycles(const char* source, std::int64_t n, int calls, benchmark::State& state, long* at_1000, long* at_last) {
  auto program = parser::parse_program(source);
  if (!program) return state.SkipWithError(xerror_display(program.error()).c_str()), false;
  QuietHost host;
  interp::Interpreter in("memory.x");
  if (auto r = interp::run_program(in, *program, host); !r)
    return state.SkipWithError(xerror_display(r.error()).c_str()), false;
  for (int frame = 0; frame < calls; ++frame) {
    if (auto r = interp::call_function(in, "Make", {interp::XValue::integer(n)}, host); !r)
      return state.SkipWithError(xerror_display(r.error()).c_str()), false;
    if (at_1000 && frame + 1 == 1000) *at_1000 = resident_kb();
    if (at_last && frame + 1 == calls) *at_last = resident_kb();
  }
  return true;
}

void BM_CyclesInFreshInterpreter(benchmark::State& state) {
  const char* source = kPatterns[state.range(0)];
  long left = 0;
  for (auto _ : state) {
    long before = resident_kb();
    if (!make_cycles(source, 400'000, 1, state, nullptr, nullptr)) return;
    left = resident_kb() - before;
  }
  state.counters["rss_left_kb"] = static_cast<double>(left);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_CyclesInFreshInterpreter)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CyclesEveryFrame(benchmark::State& state) {
  const char* source = kPatterns[state.range(0)];
  long growth = 0;
  for (auto _ : state) {
    long at_1000 = 0, at_last = 0;
    // 20 cycles a frame, 10,000 frames, in one interpreter.
    if (!make_cycles(source, 20, 10'000, state, &at_1000, &at_last)) return;
    growth = at_last - at_1000;
  }
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_CyclesEveryFrame)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
