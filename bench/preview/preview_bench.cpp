// The Preview view's two steady costs: one frame of the model view at its
// triangle budget (rebuilt, culled, shaded, sorted and painted every frame;
// the aim is under 4 ms), and cutting a decoder's JPEG stream into frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zem_editor/ui/preview.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/video_preview.hpp"
#include "zem_editor_previews/asset_preview.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace {

// A sphere of small triangles, half of them facing the viewer at any angle.
std::vector<zem_editor::PreviewTriangle> sphere_triangles(std::uint64_t count) {
  std::vector<zem_editor::PreviewTriangle> out;
  const int rings = static_cast<int>(std::sqrt(static_cast<double>(count) / 2.0));
  const int segments = static_cast<int>(count / (2 * rings));
  const auto at = [&](int r, int s) {
    const float theta = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
    const float phi = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
    return std::array<float, 3>{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const std::array<float, 4> color{0.76f, 0.66f, 1.0f, 1.0f};
      out.push_back({color, {at(r, s), at(r + 1, s), at(r + 1, s + 1)}});
      out.push_back({color, {at(r, s), at(r + 1, s + 1), at(r, s + 1)}});
    }
  return out;
}

// A flat sheet of small triangles, every one facing the viewer: nothing is
// culled, the worst case of the budget.
std::vector<zem_editor::PreviewTriangle> sheet_triangles(std::uint64_t count) {
  std::vector<zem_editor::PreviewTriangle> out;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count) / 2.0)));
  const float step = 2.0f / static_cast<float>(side);
  for (int r = 0; r < side && out.size() < count; ++r)
    for (int c = 0; c < side && out.size() < count; ++c) {
      const float x = -1.0f + step * static_cast<float>(c), y = -1.0f + step * static_cast<float>(r);
      const float z = 0.001f * static_cast<float>((r * 7 + c * 13) % 97);
      const std::array<float, 4> color{0.76f, 0.66f, 1.0f, 1.0f};
      out.push_back({color, {{{x, y, z}, {x + step, y, z}, {x + step, y + step, z}}}});
      if (out.size() < count) out.push_back({color, {{{x, y, z}, {x + step, y + step, z}, {x, y + step, z}}}});
    }
  return out;
}

void model_view_frames(benchmark::State& state, const std::vector<zem_editor::PreviewTriangle>& triangles,
                       bool turning) {
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  float yaw = turning ? -0.6f : 0.0f, pitch = turning ? 0.3f : 0.0f, zoom = 1.0f;
  for (auto _ : state) {
    zem_gui::run_frame(gui, ImVec2(900.0f, 700.0f),
                       [&] { zem_editor::asset_preview_animated_drawing(gui, triangles, yaw, pitch, zoom); });
    if (turning) yaw += 0.01f;
  }
  state.counters["triangles"] = static_cast<double>(triangles.size());
}

void BM_ModelViewFrame(benchmark::State& state) {
  model_view_frames(state, sphere_triangles(zem_editor::kModelPreviewTriangles), true);
}
BENCHMARK(BM_ModelViewFrame)->Unit(benchmark::kMillisecond);

void BM_ModelViewFrameNothingCulled(benchmark::State& state) {
  model_view_frames(state, sheet_triangles(zem_editor::kModelPreviewTriangles), false);
}
BENCHMARK(BM_ModelViewFrameNothingCulled)->Unit(benchmark::kMillisecond);

void BM_MjpegCutter(benchmark::State& state) {
  // Frames of 40 KiB with start and end markers and no marker inside.
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < 64; ++f) {
    stream.insert(stream.end(), {0xFF, 0xD8});
    for (int i = 0; i < 40 * 1024; ++i) stream.push_back(static_cast<std::uint8_t>((i * 31 + f) % 0xFF));
    stream.insert(stream.end(), {0xFF, 0xD9});
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    zem_editor::MjpegCutter cutter;
    for (std::size_t at = 0; at < stream.size(); at += 8192) {
      const std::size_t n = std::min<std::size_t>(8192, stream.size() - at);
      cutter.feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t>) {
        ++frames;
        return true;
      });
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MjpegCutter);

}  // namespace

BENCHMARK_MAIN();
