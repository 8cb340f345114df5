// Test support: compares two images of 8-bit channels with a per-channel
// tolerance, over the whole image or a rectangle of it, and describes the
// difference for a failure message. Drivers round and filter differently, so
// pixel expectations never compare bytes exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <fmt/format.h>

namespace zem_graphics::testing {

struct ImageView {
  std::span<const std::uint8_t> pixels;  // rows from the top, tightly packed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;
};

struct Region {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct ImageDifference {
  std::string problem;                     // set when the images cannot be compared
  std::uint64_t pixels_over = 0;           // pixels with a channel beyond the tolerance
  int largest = 0;                         // the largest channel difference seen
  std::uint32_t first_x = 0, first_y = 0;  // the first pixel beyond it

  bool matches() const { return problem.empty() && pixels_over == 0; }
  std::string describe() const {
    if (!problem.empty()) return problem;
    if (pixels_over == 0) return fmt::format("images match (largest difference {})", largest);
    return fmt::format("{} pixels differ beyond the tolerance, first at ({}, {}); largest difference {}", pixels_over,
                       first_x, first_y, largest);
  }
};

// Compares `got` with `want` inside `region` (the whole image when its size
// is zero).
inline ImageDifference compare_images(const ImageView& got, const ImageView& want, int tolerance, Region region = {}) {
  ImageDifference out;
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    out.problem = fmt::format("image sizes differ: {}x{}x{} against {}x{}x{}", got.width, got.height, got.channels,
                              want.width, want.height, want.channels);
    return out;
  }
  for (const ImageView* image : {&got, &want}) {
    if (image->pixels.size() != std::size_t{image->width} * image->height * image->channels) {
      out.problem = fmt::format("an image holds {} bytes, not {}x{}x{}", image->pixels.size(), image->width,
                                image->height, image->channels);
      return out;
    }
  }
  if (region.width == 0 || region.height == 0) region = {0, 0, got.width, got.height};
  if (region.x + region.width > got.width || region.y + region.height > got.height) {
    out.problem = fmt::format("region {}x{} at ({}, {}) lies outside the {}x{} image", region.width, region.height,
                              region.x, region.y, got.width, got.height);
    return out;
  }
  for (std::uint32_t y = region.y; y < region.y + region.height; ++y) {
    for (std::uint32_t x = region.x; x < region.x + region.width; ++x) {
      const std::size_t at = (std::size_t{y} * got.width + x) * got.channels;
      int pixel_largest = 0;
      for (std::uint32_t c = 0; c < got.channels; ++c) {
        pixel_largest = std::max(pixel_largest, std::abs(int(got.pixels[at + c]) - int(want.pixels[at + c])));
      }
      out.largest = std::max(out.largest, pixel_largest);
      if (pixel_largest > tolerance && out.pixels_over++ == 0) {
        out.first_x = x;
        out.first_y = y;
      }
    }
  }
  return out;
}

}  // namespace zem_graphics::testing
