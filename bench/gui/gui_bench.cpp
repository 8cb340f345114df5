// One editor frame of 1,000 widgets and 300 Markdown lines, built,
// tessellated and recorded (draw lists copied out) through zem_gui and the
// editor's widgets, against the same frame made of the GUI library's own
// widgets (the anchor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/headless.hpp"

namespace {

// Tall enough that nothing is clipped: every widget is tessellated.
const ImVec2 kScreen{1280.0f, 60000.0f};

std::string markdown_document() {
  std::string doc;
  for (int i = 0; i < 30; ++i) {
    doc += "## Section " + std::to_string(i) + "\n";
    doc += "Some **strong** words, an *emphasised* one and `code` in a paragraph line.\n";
    doc += "- a bullet item with a [link](https://zem.dev/docs)\n";
    doc += "  - a nested item\n";
    doc += "1. a numbered item\n";
    doc += "> a quoted line of text\n";
    doc += "Plain text that goes on for a while so that it has to wrap at some point in the view.\n";
    doc += "---\n";
    doc += "More text.\n";
    doc += "\n";
  }
  return doc;
}

const std::string& document() {
  static const std::string doc = markdown_document();
  return doc;
}

void zem_frame(zem_gui::Context& context, const std::string& doc) {
  zem_gui::run_frame(context, kScreen, [&] {
    for (int i = 0; i < 250; ++i) {
      ImGui::PushID(i);
      zem_editor::section_label("SECTION");
      zem_editor::editor_button("Export");
      zem_editor::toolbar_toggle("\xF0\x9F\x96\xBC", "Grid", (i & 1) != 0);
      zem_editor::section_label("Object name");
      ImGui::PopID();
    }
    zem_editor::markdown_view(doc);
  });
  auto lists = context.record();
  benchmark::DoNotOptimize(lists.data());
}

std::vector<std::string> document_lines() {
  const std::string& doc = document();
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < doc.size();) {
    const std::size_t nl = doc.find('\n', pos);
    lines.push_back(doc.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

void raw_frame(zem_gui::Context& context, const std::vector<std::string>& lines) {
  zem_gui::run_frame(context, kScreen, [&] {
    for (int i = 0; i < 250; ++i) {
      ImGui::PushID(i);
      ImGui::TextUnformatted("SECTION");
      ImGui::Button("Export");
      ImGui::Button("Grid");
      ImGui::TextUnformatted("Object name");
      ImGui::PopID();
    }
    for (const auto& line : lines) ImGui::TextWrapped("%s", line.c_str());
  });
  auto lists = context.record();
  benchmark::DoNotOptimize(lists.data());
}

void BM_ZemGuiFrame(benchmark::State& state) {
  zem_gui::Context context;
  zem_editor::install_fonts(context);
  const std::string& doc = document();
  for (auto _ : state) zem_frame(context, doc);
}
BENCHMARK(BM_ZemGuiFrame)->Unit(benchmark::kMicrosecond);

void BM_RawImGuiFrame(benchmark::State& state) {
  zem_gui::Context context;  // the same atlas and fonts, plain library widgets
  zem_editor::install_fonts(context);
  const std::vector<std::string> lines = document_lines();
  for (auto _ : state) raw_frame(context, lines);
}
BENCHMARK(BM_RawImGuiFrame)->Unit(benchmark::kMicrosecond);

// CPU time of this thread: load from other programs does not count.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both frames in turn, so machine load hits them alike; the ratio of the
// fastest frame of each is the figure to compare with the anchor.
void BM_ZemGuiAgainstRaw(benchmark::State& state) {
  zem_gui::Context ours, raw;
  zem_editor::install_fonts(ours);
  zem_editor::install_fonts(raw);
  const std::string& doc = document();
  const std::vector<std::string> lines = document_lines();
  double best_ours = 1e9, best_raw = 1e9;
  for (auto _ : state) {
    double t = thread_seconds();
    zem_frame(ours, doc);
    best_ours = std::min(best_ours, thread_seconds() - t);
    t = thread_seconds();
    raw_frame(raw, lines);
    best_raw = std::min(best_raw, thread_seconds() - t);
  }
  state.counters["zem_gui_us"] = best_ours * 1e6;
  state.counters["raw_imgui_us"] = best_raw * 1e6;
  state.counters["ratio"] = best_raw > 0 ? best_ours / best_raw : 0.0;
}
BENCHMARK(BM_ZemGuiAgainstRaw)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
