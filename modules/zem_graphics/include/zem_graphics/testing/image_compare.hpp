// Test support: compares two images of 8-bit channels with a per-channel
// tolerance, over the whole image or a rectangle of it, and describes the
// difference for a failure message. Drivers round and filter differently, so
// pixel expectations never compare bytes exactly.
#pragma once

#include <algorithm>
#include <array>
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

namespace detail {

// Checks the region against the image, then measures each pixel's largest
// channel difference from `want(x, y, channel)` over `channels` channels.
template <typename Want>
ImageDifference compare_region(const ImageView& got, Region region, std::uint32_t channels, int tolerance,
                               Want&& want) {
  ImageDifference out;
  if (got.pixels.size() != std::size_t{got.width} * got.height * got.channels) {
    out.problem =
        fmt::format("an image holds {} bytes, not {}x{}x{}", got.pixels.size(), got.width, got.height, got.channels);
    return out;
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
      for (std::uint32_t c = 0; c < channels; ++c)
        pixel_largest = std::max(pixel_largest, std::abs(int(got.pixels[at + c]) - int(want(x, y, c))));
      out.largest = std::max(out.largest, pixel_largest);
      if (pixel_largest > tolerance && out.pixels_over++ == 0) {
        out.first_x = x;
        out.first_y = y;
      }
    }
  }
  return out;
}

}  // namespace detail

// Compares `got` with `want` inside `region` (the whole image when its size
// is zero).
inline ImageDifference compare_images(const ImageView& got, const ImageView& want, int tolerance, Region region = {}) {
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    ImageDifference out;
    out.problem = fmt::format("image sizes differ: {}x{}x{} against {}x{}x{}", got.width, got.height, got.channels,
                              want.width, want.height, want.channels);
    return out;
  }
  if (want.pixels.size() != std::size_t{want.width} * want.height * want.channels) {
    ImageDifference out;
    out.problem = fmt::format("an image holds {} bytes, not {}x{}x{}", want.pixels.size(), want.width, want.height,
                              want.channels);
    return out;
  }
  return detail::compare_region(got, region, got.channels, tolerance,
                                [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                                  return want.pixels[(std::size_t{y} * want.width + x) * want.channels + c];
                                });
}

// Compares the colour channels (red, green, blue) of every pixel of
// `region` in `got` with one colour, as a screenshot's flat panel is checked.
inline ImageDifference compare_region_to_color(const ImageView& got, Region region, std::array<std::uint8_t, 3> rgb,
                                               int tolerance) {
  if (got.channels < 3) {
    ImageDifference out;
    out.problem = fmt::format("an image of {} channels has no colour", got.channels);
    return out;
  }
  return detail::compare_region(got, region, 3, tolerance,
                                [&](std::uint32_t, std::uint32_t, std::uint32_t c) { return rgb[c]; });
}

}  // namespace zem_graphics::testing
