// Reading, writing and validating diagram documents.
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "zem_diagram/exec.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_diagram/validate.hpp"

namespace {

using namespace zem_diagram;

// Returns the file's bytes unchanged; a file that does not open gives an empty string.
std::string golden() {
  std::ifstream in(std::string(ZEM_DIAGRAM_DATA) + "/all_kinds.zdiagram", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A chain of value nodes, each fed by the next: the loop search walks it whole.
Graph chain(std::uint32_t count) {
  // Links run from the higher id to the lower: a count of 3 gives 3 to 2 and 2 to 1, so node 1 is
  // the end of the chain and there is one link fewer than nodes.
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
  // Loaded before the loop, so only parsing is timed, not the disk.
  std::string text = golden();
  for (auto _ : state) benchmark::DoNotOptimize(read_diagram_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAllKinds);

void BM_WriteAllKinds(benchmark::State& state) {
  // Dereferenced unchecked: the document must parse.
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

// On Start, then `count` SetVariable nodes one after another. With
// `computed`, each value comes from GetVariable + 1 (two value nodes),
// otherwise from a literal.
Graph action_chain(std::uint32_t count, bool computed) {
  Graph g;
  g.variables.push_back(Variable{"n", VariableScope::Object, Value(std::int64_t{0})});
  // The returned pointer is good only until the next add, since push_back may move the nodes. That
  // is why the loop below copies set's id at once and finishes with sum before adding again.
  auto add = [&](NodeKind kind) {
    Node n;
    n.id = ++g.next_id;
    n.kind = std::move(kind);
    g.nodes.push_back(std::move(n));
    return &g.nodes.back();
  };
  std::uint32_t previous = add(kinds::OnStart{})->id;
  for (std::uint32_t k = 0; k < count; ++k) {
    Node* set = add(kinds::SetVariable{"n"});
    const std::uint32_t id = set->id;
    set->inputs["value"] = Value(std::int64_t{k});
    if (computed) {
      const std::uint32_t get = add(kinds::GetVariable{"n"})->id;
      Node* sum = add(kinds::Math{MathOp::Add, NumberKind::Int});
      sum->inputs["b"] = Value(std::int64_t{1});
      g.links.push_back(Link{{get, "value"}, {sum->id, "a"}});
      g.links.push_back(Link{{sum->id, "result"}, {id, "value"}});
    }
    // Both forms share this execution chain; the computed one only adds two value nodes and two
    // wires per step.
    g.links.push_back(Link{{previous, "then"}, {id, "exec"}});
    previous = id;
  }
  return g;
}

// Node runs per second of run_chain over a 1,000-node chain.
void BM_RunChain(benchmark::State& state) {
  const std::uint32_t count = 1000;
  zem_ecs::World world;
  exec::DiagramRuntime rt;
  zem_gamedata::GameData data;
  exec::ExecContext ctx{world, data};
  exec::DiagramInstance instance;
  instance.entity = world.spawn_entity();
  // The second argument picks the form: 0 for literals, anything else for computed values.
  instance.graph = std::make_shared<const Graph>(action_chain(count, state.range(0) != 0));
  instance.object_variables["n"] = Value(std::int64_t{0});
  rt.instances.push_back(std::move(instance));
  for (auto _ : state) {
    // Refilled for each run, because every run spends from it and the check after the loop expects
    // the cost of a single one.
    rt.budget = exec::kNodeBudget;
    exec::run_chain(rt, ctx, 0, "then", 1);
  }
  // Exactly one unit per SetVariable node must be gone, 1,000 in both forms; the value nodes are
  // not expected to cost any. Only the last run is checked.
  if (rt.budget != exec::kNodeBudget - count) state.SkipWithError("the chain did not run whole");
  // Counts SetVariable nodes only, so a computed step of three nodes is still one item.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RunChain)->ArgName("computed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
