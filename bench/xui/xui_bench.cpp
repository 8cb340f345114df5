// Layout, painting and tessellation of a 300-element interface at 1920 ×
// 1080: the work the interface runtime redoes every frame. The aim is at most
// 10% of a 60 Hz frame (1.67 ms) for the three together.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "zem_xui/doc.hpp"
#include "zem_xui/font.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"
#include "zem_xui/tessellate.hpp"

namespace {

using namespace zem_xui;

// 30 rows of 9 elements in a column panel: 300 elements with the root's
// children.
std::string document() {
  std::string out = "<interface width=\"1280\" height=\"720\"><panel anchor=\"fill\" overflow=\"hidden\" gap=\"2px\">";
  for (int r = 0; r < 30; ++r) {
    out += fmt::format("<row id=\"row{}\" gap=\"4px\" height=\"20px\">", r);
    for (int c = 0; c < 9; ++c) {
      switch (c % 4) {
        case 0:
          out += fmt::format("<label text=\"Item {} {}\" font-size=\"14px\" />", r, c);
          break;
        case 1:
          out += fmt::format(
              "<button id=\"b{}_{}\" style=\"background: #335; hover-background: #446; border: 1px solid #fff; "
              "box-shadow: 0 2px 4px #0008\">Go {}</button>",
              r, c, c);
          break;
        case 2:
          out += "<panel width=\"1fr\" border-bottom=\"1px solid red\" />";
          break;
        default:
          out += "<image src=\"icon.png\" width=\"20px\" fit=\"contain\" />";
      }
    }
    out += "</row>";
  }
  out += "</panel></interface>";
  return out;
}

struct Fixture {
  Element root = parse_interface(document()).value();
  FontSystem fonts;
  LayoutServices services;
  Rect viewport{0, 0, 1920, 1080};
  ImageProvider images = [](std::string_view) { return std::optional<ImageInfo>(ImageInfo{0, 64, 64}); };
  StateProvider state = [](const LayoutNode&) { return InteractionState{}; };

  LayoutResult layout() {
    FontMeasurer m(fonts);
    return layout_interface(root, viewport, m, services);
  }
};

void BM_Layout(benchmark::State& st) {
  Fixture f;
  for (auto _ : st) benchmark::DoNotOptimize(f.layout());
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMicrosecond);

void BM_Paint(benchmark::State& st) {
  Fixture f;
  LayoutResult l = f.layout();
  for (auto _ : st) benchmark::DoNotOptimize(paint_interface(l, f.fonts, f.state, f.images));
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

void BM_Tessellate(benchmark::State& st) {
  Fixture f;
  auto shapes = paint_interface(f.layout(), f.fonts, f.state, f.images);
  (void)tessellate_interface(f.fonts, shapes, 1.5f);
  for (auto _ : st) benchmark::DoNotOptimize(tessellate_interface(f.fonts, shapes, 1.5f));
}
BENCHMARK(BM_Tessellate)->Unit(benchmark::kMicrosecond);

void BM_LayoutPaintTessellate(benchmark::State& st) {
  Fixture f;
  (void)tessellate_interface(f.fonts, paint_interface(f.layout(), f.fonts, f.state, f.images), 1.5f);
  for (auto _ : st) {
    auto meshes = tessellate_interface(f.fonts, paint_interface(f.layout(), f.fonts, f.state, f.images), 1.5f);
    benchmark::DoNotOptimize(meshes);
  }
}
BENCHMARK(BM_LayoutPaintTessellate)->Unit(benchmark::kMicrosecond);

}  // namespace
