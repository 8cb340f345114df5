// One editor frame of 1,000 widgets and 300 Markdown lines, built,
// tessellated and recorded (draw lists copied out) through zem_gui and the
// editor's widgets, against the same frame made of the GUI library's own
// widgets (the anchor).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zem_editor/markdown.hpp"
#include "zem_editor/theme.hpp"
#include "zem_editor/widgets.hpp"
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

void BM_ZemGuiFrame(benchmark::State& state) {
  zem_gui::Context context;
  zem_editor::install_fonts(context);
  const std::string& doc = document();
  for (auto _ : state) {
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
}
BENCHMARK(BM_ZemGuiFrame)->Unit(benchmark::kMicrosecond);

void BM_RawImGuiFrame(benchmark::State& state) {
  zem_gui::Context context;  // the same atlas and fonts, plain library widgets
  zem_editor::install_fonts(context);
  const std::string& doc = document();
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < doc.size();) {
    const std::size_t nl = doc.find('\n', pos);
    lines.push_back(doc.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (auto _ : state) {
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
}
BENCHMARK(BM_RawImGuiFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
