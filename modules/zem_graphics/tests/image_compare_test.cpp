// Image comparison for pixel tests: tolerance per channel, regions, and the
// images it refuses to compare.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "zem_graphics/testing/image_compare.hpp"

namespace zem_graphics::testing {
namespace {

// A 4 x 3 RGBA image whose pixel (x, y) is (10x, 10y, 0, 255).
std::vector<std::uint8_t> ramp() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t y = 0; y < 3; ++y) {
    for (std::uint8_t x = 0; x < 4; ++x) out.insert(out.end(), {std::uint8_t(10 * x), std::uint8_t(10 * y), 0, 255});
  }
  return out;
}

TEST(ImageCompare, CountsPixelsBeyondTheToleranceInsideTheRegion) {
  const auto want = ramp();
  auto got = ramp();
  got[(1 * 4 + 2) * 4 + 0] += 3;  // (2, 1) red off by 3
  got[(2 * 4 + 3) * 4 + 3] -= 9;  // (3, 2) alpha off by 9
  struct Case {
    int tolerance;
    Region region;
    std::uint64_t over;
    std::uint32_t first_x, first_y;
  };
  const Case cases[] = {
      {0, {}, 2, 2, 1},            // every difference counts
      {3, {}, 1, 3, 2},            // 3 is within a tolerance of 3
      {9, {}, 0, 0, 0},            // both within
      {0, {0, 0, 2, 3}, 0, 0, 0},  // the left half has no difference
      {0, {3, 2, 1, 1}, 1, 3, 2},  // one pixel's region
  };
  for (const auto& c : cases) {
    const auto d = compare_images({got, 4, 3}, {want, 4, 3}, c.tolerance, c.region);
    EXPECT_TRUE(d.problem.empty()) << d.problem;
    EXPECT_EQ(d.pixels_over, c.over) << "tolerance " << c.tolerance;
    EXPECT_EQ(d.matches(), c.over == 0);
    if (c.over) {
      EXPECT_EQ(d.first_x, c.first_x);
      EXPECT_EQ(d.first_y, c.first_y);
      EXPECT_NE(d.describe().find(fmt::format("first at ({}, {})", c.first_x, c.first_y)), std::string::npos);
    }
  }
  EXPECT_EQ(compare_images({got, 4, 3}, {want, 4, 3}, 0).largest, 9);
}

TEST(ImageCompare, RegionAgainstOneColourChecksRedGreenBlueOnly) {
  const auto image = ramp();
  // (0, 0) is black; its alpha of 255 is not compared.
  const auto one = compare_region_to_color({image, 4, 3}, {0, 0, 1, 1}, {0, 0, 0}, 0);
  EXPECT_TRUE(one.matches()) << one.describe();
  // The column x = 1 holds (10, 0), (10, 10) and (10, 20) in red and green.
  const auto column = compare_region_to_color({image, 4, 3}, {1, 0, 1, 3}, {10, 10, 0}, 0);
  EXPECT_EQ(column.pixels_over, 2u);
  EXPECT_EQ(column.first_x, 1u);
  EXPECT_EQ(column.first_y, 0u);
  EXPECT_EQ(column.largest, 10);
  EXPECT_TRUE(compare_region_to_color({image, 4, 3}, {1, 0, 1, 3}, {10, 10, 0}, 10).matches());
  const auto outside = compare_region_to_color({image, 4, 3}, {3, 0, 2, 1}, {0, 0, 0}, 255);
  EXPECT_EQ(outside.describe(), "region 2x1 at (3, 0) lies outside the 4x3 image");
}

TEST(ImageCompare, RefusesImagesThatCannotBeCompared) {
  const auto image = ramp();
  const std::vector<std::uint8_t> short_image(image.begin(), image.end() - 4);
  struct Case {
    ImageView got, want;
    Region region;
    const char* problem;
  };
  const Case cases[] = {
      {{image, 4, 3}, {image, 3, 4}, {}, "image sizes differ: 4x3x4 against 3x4x4"},
      {{short_image, 4, 3}, {image, 4, 3}, {}, "an image holds 44 bytes, not 4x3x4"},
      {{image, 4, 3}, {image, 4, 3}, {2, 1, 3, 1}, "region 3x1 at (2, 1) lies outside the 4x3 image"},
  };
  for (const auto& c : cases) {
    const auto d = compare_images(c.got, c.want, 255, c.region);
    EXPECT_FALSE(d.matches());
    EXPECT_EQ(d.describe(), c.problem);
  }
}

}  // namespace
}  // namespace zem_graphics::testing
