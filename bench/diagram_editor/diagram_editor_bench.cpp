// The Diagram editor on a document of 500 nodes and 800 wires: one canvas
// frame (layout, hit tests, drawing into the headless context's recorded
// draw lists) and one edit commit (snapshot, compare, file written). The
// aim is 2 ms a frame.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "zem_diagram/graph.hpp"
#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace {

namespace fs = std::filesystem;

// A project folder under the system's temporary folder, removed at the end.
struct Project {
  fs::path root;
  Project() {
    std::string pattern = (fs::temp_directory_path() / "zem-bench-diagram-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~Project() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// 500 Math nodes on a 25 × 20 grid; each of the first 400 feeds both inputs
// of a node further on (800 wires).
zem_diagram::Graph big_graph() {
  zem_diagram::Graph g;
  g.version = 0;
  for (std::uint32_t i = 1; i <= 500; ++i) {
    zem_diagram::Node n;
    n.id = i;
    n.kind = zem_diagram::kinds::Math{};
    n.pos = {static_cast<float>((i - 1) % 25) * 280.0f, static_cast<float>((i - 1) / 25) * 120.0f};
    g.nodes.push_back(std::move(n));
  }
  for (std::uint32_t i = 1; i <= 400; ++i) {
    g.links.push_back({{i, "result"}, {i + 25, "a"}});
    g.links.push_back({{i, "result"}, {i + 100, "b"}});
  }
  g.next_id = 500;
  return g;
}

struct Fixture {
  Project project;
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_editor::DiagramView view;
  bool ok = false;
  Fixture() {
    zem_editor::NewProjectOptions options;
    options.title = "Bench";
    options.kind = zem_editor::ProjectTemplate::Empty3d;
    if (!zem_editor::create_project_from_template(project.root / "game", options)) return;
    if (!zem_editor::open_project(state, project.root / "game")) return;
    zem_editor::open_diagram_file(view, state, "diagrams/big.zdiagram");
    view.graph = big_graph();
    ok = true;
  }
};

void BM_DiagramCanvasFrame(benchmark::State& bench) {
  Fixture f;
  if (!f.ok) {
    bench.SkipWithError("the project was not made");
    return;
  }
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  const zem_gamedata::GameData data;
  const ImVec2 screen(1600.0f, 900.0f);
  auto frame = [&] {
    zem_gui::run_frame(gui, screen, [&] { zem_editor::diagram_canvas(gui, f.state, f.view, data, std::nullopt, {}); });
    benchmark::DoNotOptimize(gui.record());
  };
  // The whole document in view, the pointer over it (hit tests run).
  frame();
  gui.pointer_moved(ImVec2(800.0f, 450.0f));
  for (auto _ : bench) frame();
  bench.counters["nodes"] = static_cast<double>(f.view.graph.nodes.size());
}
BENCHMARK(BM_DiagramCanvasFrame)->Unit(benchmark::kMicrosecond);

void BM_DiagramEditCommit(benchmark::State& bench) {
  Fixture f;
  if (!f.ok) {
    bench.SkipWithError("the project was not made");
    return;
  }
  float x = 0.0f;
  for (auto _ : bench) {
    x += 8.0f;
    zem_editor::commit_diagram_edit(f.view, f.state, [&](zem_diagram::Graph& g) { g.nodes[250].pos.x = x; });
  }
}
BENCHMARK(BM_DiagramEditCommit)->Unit(benchmark::kMicrosecond);

}  // namespace
