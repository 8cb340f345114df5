// Reading, writing and validating diagram documents.
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "zem_diagram/graph.hpp"
#include "zem_diagram/validate.hpp"

namespace {

using namespace zem_diagram;

std::string golden() {
  std::ifstream in(std::string(ZEM_DIAGRAM_DATA) + "/all_kinds.zdiagram", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A chain of value nodes, each fed by the next: the loop search walks it whole.
Graph chain(std::uint32_t count) {
  Graph g;
  for (std::uint32_t id = 1; id <= count; ++id) {
    Node n;
    n.id = id;
    n.kind = kinds::Math{};
    g.nodes.push_back(std::move(n));
    if (id > 1) g.links.push_back(Link{{id, "result"}, {id - 1, "a"}});
  }
  return g;
}

void BM_ReadAllKinds(benchmark::State& state) {
  std::string text = golden();
  for (auto _ : state) benchmark::DoNotOptimize(read_diagram_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAllKinds);

void BM_WriteAllKinds(benchmark::State& state) {
  Graph g = *read_diagram_json(golden());
  for (auto _ : state) benchmark::DoNotOptimize(write_diagram_json(g));
}
BENCHMARK(BM_WriteAllKinds);

void BM_ValidateChain(benchmark::State& state) {
  Graph g = chain(static_cast<std::uint32_t>(state.range(0)));
  zem_gamedata::GameData data;
  for (auto _ : state) benchmark::DoNotOptimize(validate_diagram(g, data));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidateChain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
