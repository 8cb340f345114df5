// Tokenizing and parsing a 10,000-line x program.
#include <benchmark/benchmark.h>

#include <string>

#include "zem_x/lexer.hpp"
#include "zem_x/parser.hpp"

namespace {

// 20 lines of typical script code, repeated to 10,000 lines.
std::string program() {
  const char* chunk =
      "CREATE Enemy RIDE Actor [\n"
      "  EDIT FLOAT Speed: 5.0\n"
      "  PUBLIC INDEX Loot: [1, 2, \"gem\"]\n"
      "  VOID CREATE Update(FLOAT dt) [\n"
      "    # move towards the player\n"
      "    THIS.Position: THIS.Position + Direction * Speed * dt\n"
      "    IF (Health <= 0 AND NOT Dead) [\n"
      "      Dead: TRUE\n"
      "      DISPLAY[\"enemy down\", Score]\n"
      "    ] ELSE IF (Health < 10) [ Flee() ]\n"
      "    GRAB Item IN Loot [ Total: Total + Item.Value ]\n"
      "    LOOP (Count < 3) [ Count: Count + 1 ]\n"
      "  ]\n"
      "]\n"
      "INTEGER Add(a, b) [ GIVE a + b ]\n"
      "OBJECT Config: {Name: 'Level', Size: VECTOR(1, 2, 3), List: []}\n"
      "Score: Add(Score, 10) * 2 - 1\n"
      "NEW Boss Enemy(3, \"big\")\n"
      "WAIT 0.25\n"
      "CALL Spawn(INVOKE(\"Sphere\"))\n";
  std::string out;
  for (int i = 0; i < 500; ++i) out += chunk;
  return out;
}

void BM_Tokenize10kLines(benchmark::State& state) {
  std::string src = program();
  for (auto _ : state) {
    auto tokens = zem_x::lexer::tokenize(src);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_Tokenize10kLines)->Unit(benchmark::kMillisecond);

void BM_Parse10kLines(benchmark::State& state) {
  std::string src = program();
  for (auto _ : state) {
    auto tree = zem_x::parser::parse_program(src);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_Parse10kLines)->Unit(benchmark::kMillisecond);

}  // namespace
