// Terrain height field: recorded hills and hash (from the independent float
// model in data/terrain_reference.py), brushes, lookups, ray casts, resizing
// and terrains whose resolution and heights disagree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "zem_gamesys/terrain.hpp"

namespace {

using namespace zem_gamesys::terrain;

// Tests the terrain functions on grids small enough to work out by hand, or bit by bit against
// recorded values. A grid holds resolution * resolution heights row by row, so sample (r, c) lies
// at r * resolution + c. The square is centred on the origin, with columns along x, rows along z
// and a spacing of size / (resolution - 1). Generating, brushing and resizing change a terrain in
// place, while lookups, ray casts and the hash give answers from it. The last test passes grids
// whose heights don't fit their resolution to each of these.
Terrain flat(float size, std::uint32_t resolution, float height = 0.0f) {
  Terrain t;
  t.size = size;
  t.resolution = resolution;
  t.heights.assign(static_cast<std::size_t>(resolution) * resolution, height);
  return t;
}

// Comparing bits is stricter than comparing floats: +0 and -0 count as different, and a
// not-a-number equals itself.
std::vector<std::uint32_t> bit_patterns(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
  return out;
}

TEST(TerrainHash, MatchesRecordedValueAndSeesEveryHashedField) {
  Terrain t = flat(16.0f, 5);
  generate_terrain_heights(t, 42, 8.0f, 0.5f, 0.0f, 0.0f);
  // The heights are generated first, so a change in the generator breaks this value as well as a
  // change in the hash.
  EXPECT_EQ(terrain_content_hash(t), 0x2ED33A76E01A1DC1ULL);

  Terrain other = t;
  other.collide = !t.collide;
  EXPECT_EQ(terrain_content_hash(other), terrain_content_hash(t));

  std::vector<Terrain> changed(5, t);
  // The same values in swapped places, so the hash has to depend on which field holds which value.
  // This needs sand and grass to differ by default.
  std::swap(changed[0].sand, changed[0].grass);
  changed[1].heights[7] += 0.5f;
  changed[2].heights[2] = -0.0f;  // was +0.0
  changed[3].snow_height += 1.0f;
  changed[4].size = 17.0f;
  // Makes sure that the third change flips nothing but the sign bit. The two zeros are equal as
  // floats, so only a hash over the bits can tell them apart.
  ASSERT_EQ(std::bit_cast<std::uint32_t>(t.heights[2]), 0u);
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(terrain_content_hash(changed[i]), terrain_content_hash(t)) << "change " << i;
  }
}

TEST(TerrainGenerate, BitIdenticalToRecordedValues) {
  Terrain a = flat(16.0f, 5);
  generate_terrain_heights(a, 42, 8.0f, 0.5f, 0.0f, 0.0f);
  // Leaves no room for rounding: reordering a float expression, or letting the compiler fuse a
  // multiplication with an addition, can change the last bit and fail here.
  EXPECT_EQ(
      bit_patterns(a.heights),
      (std::vector<std::uint32_t>{0x3D281DA0, 0x3E23A7C8, 0x00000000, 0x3F230090, 0x40289B5B, 0x401C42C8, 0x3FD89FF2,
                                  0x3FCB394C, 0x3F950642, 0x3FBF603C, 0x40441DEB, 0x408395A6, 0x40B999FA, 0x40A0EA18,
                                  0x3F3BEA1A, 0x401D11F5, 0x40AE0B70, 0x40F98A6A, 0x40B2A628, 0x400CF082, 0x405EC999,
                                  0x409599E0, 0x40C8E4C4, 0x40B4AB1C, 0x408518DE}));

  Terrain b = flat(100.0f, 4);
  generate_terrain_heights(b, 7, 3.0f, 1.0f, 100.0f, -50.0f);
  EXPECT_EQ(bit_patterns(b.heights),
            (std::vector<std::uint32_t>{0x3EF54F00, 0x3EDC5153, 0x3FF70818, 0x3FD9AB9E, 0x3F8830CF, 0x3F489778,
                                        0x3F5CD408, 0x3FEDC77A, 0x3F84F00E, 0x3F09EE62, 0x3FA9C7F0, 0x3FC3E880,
                                        0x3EC55614, 0x3F827508, 0x3FE72088, 0x3F66F7E8}));
}

TEST(TerrainGenerate, RepeatableClampedAndContinuousAcrossTiles) {
  Terrain once = flat(64.0f, 65);
  Terrain twice = flat(64.0f, 65);
  generate_terrain_heights(once, 9, 5.0f, 0.7f, 0.0f, 0.0f);
  generate_terrain_heights(twice, 9, 5.0f, 0.7f, 0.0f, 0.0f);
  // The second run on the same terrain must replace the heights and not add to them.
  generate_terrain_heights(twice, 9, 5.0f, 0.7f, 0.0f, 0.0f);
  EXPECT_EQ(bit_patterns(once.heights), bit_patterns(twice.heights));
  float highest = 0.0f;
  for (float h : once.heights) {
    EXPECT_GE(h, 0.0f);
    // With the height argument at 5 the bound is 1.45 * 5 = 7.25.
    EXPECT_LE(h, 1.45f * 5.0f);
    highest = std::max(highest, h);
  }
  // A grid of zeros would pass both bounds above, so at least one sample has to rise.
  EXPECT_GT(highest, 0.0f);

  Terrain rough1 = flat(64.0f, 65);
  Terrain rough5 = flat(64.0f, 65);
  generate_terrain_heights(rough1, 9, 5.0f, 1.0f, 0.0f, 0.0f);
  generate_terrain_heights(rough5, 9, 5.0f, 5.0f, 0.0f, 0.0f);
  // Values above 1 for this argument act like 1.
  EXPECT_EQ(bit_patterns(rough1.heights), bit_patterns(rough5.heights));

  // Starts at 3 so that zeros in the result show the old heights were overwritten.
  Terrain zero = flat(64.0f, 65, 3.0f);
  generate_terrain_heights(zero, 9, 0.0f, 0.5f, 0.0f, 0.0f);
  for (float h : zero.heights) ASSERT_EQ(h, 0.0f);

  // The right tile's first column continues the left tile's last one.
  Terrain left = flat(64.0f, 65);
  Terrain right = flat(64.0f, 65);
  generate_terrain_heights(left, 3, 4.0f, 0.5f, 0.0f, 0.0f);
  // The offset equals the tile size. With a spacing of 1, the left tile's column 64 lies at 32,
  // and the right tile's column 0 lies at -32 + 64 = 32, so both sample the same place.
  generate_terrain_heights(right, 3, 4.0f, 0.5f, 64.0f, 0.0f);
  for (std::uint32_t r = 0; r < 65; ++r) {
    EXPECT_EQ(left.heights[r * 65 + 64], right.heights[r * 65]) << "row " << r;
  }
}

TEST(TerrainHeightAt, CornersInsideAndJustOutside) {
  Terrain t = flat(10.0f, 3);
  // The spacing is 5, so the samples lie at -5, 0 and 5 on each axis. The first cell has the
  // corners 0, 1, 3 and 4, whose mean is the 2 expected at its middle.
  t.heights = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(terrain_height_at(t, -5.0f, -5.0f), 0.0f);
  EXPECT_EQ(terrain_height_at(t, 5.0f, 5.0f), 8.0f);
  EXPECT_EQ(terrain_height_at(t, 5.0f, -5.0f), 2.0f);   // x runs along columns
  EXPECT_EQ(terrain_height_at(t, -5.0f, 5.0f), 6.0f);   // z runs along rows
  EXPECT_EQ(terrain_height_at(t, -2.5f, -2.5f), 2.0f);  // middle of the first cell
  EXPECT_EQ(terrain_height_at(t, 5.001f, 0.0f), std::nullopt);
  EXPECT_EQ(terrain_height_at(t, 0.0f, -5.001f), std::nullopt);
  // Every comparison with not-a-number is false, so a test that only asks whether x is below or
  // above the range would let it through.
  EXPECT_EQ(terrain_height_at(t, std::nanf(""), 0.0f), std::nullopt);
}

// Distance of the sample (r, c) from the brush centre.
float cell_distance(const Terrain& t, std::uint32_t r, std::uint32_t c, float x, float z) {
  // Needs a resolution of at least 2, or this divides by zero.
  const float spacing = t.size / static_cast<float>(t.resolution - 1);
  return std::hypot(static_cast<float>(c) * spacing - t.size / 2 - x, static_cast<float>(r) * spacing - t.size / 2 - z);
}

TEST(TerrainBrush, EveryModeChangesOnlyTheCellsUnderItsRadius) {
  Terrain base = flat(32.0f, 33);
  // Smooth and Flatten need uneven ground, or there would be little for them to change.
  generate_terrain_heights(base, 5, 6.0f, 0.6f, 0.0f, 0.0f);
  struct Case {
    TerrainBrushMode mode;
    float x, z, radius;
  };
  const Case cases[] = {{TerrainBrushMode::Raise, 2.5f, -3.0f, 4.5f},
                        {TerrainBrushMode::Lower, -16.0f, -16.0f, 6.0f},  // corner: range starts below 0
                        {TerrainBrushMode::Smooth, 0.0f, 0.0f, 7.0f},
                        {TerrainBrushMode::Flatten, 15.5f, 10.0f, 3.0f}};
  for (const Case& c : cases) {
    Terrain t = base;
    apply_terrain_brush(t, c.mode, c.x, c.z, c.radius, 0.8f, 1.0f);
    int changed = 0;
    for (std::uint32_t r = 0; r < t.resolution; ++r) {
      for (std::uint32_t col = 0; col < t.resolution; ++col) {
        const std::size_t i = r * t.resolution + col;
        // The edge counts as outside: a cell at exactly the radius has to keep its height.
        if (cell_distance(t, r, col, c.x, c.z) >= c.radius) {
          EXPECT_EQ(t.heights[i], base.heights[i]) << "mode " << int(c.mode) << " cell " << r << "," << col;
        } else {
          changed += t.heights[i] != base.heights[i];
        }
      }
    }
    // Asks for a few changed cells and not for every cell inside, as the effect fades to nothing
    // towards the edge.
    EXPECT_GT(changed, 3) << "mode " << int(c.mode);
  }
}

TEST(TerrainBrush, ModeResults) {
  // Raise at a sample: full strength at the centre, eased towards the edge.
  Terrain t = flat(8.0f, 9);
  apply_terrain_brush(t, TerrainBrushMode::Raise, 0.0f, 0.0f, 2.0f, 0.5f, 0.0f);
  // The spacing is 1, so the centre sample is row 4, column 4. The weight there is 1, which leaves
  // the plain strength of 0.5.
  EXPECT_EQ(t.heights[4 * 9 + 4], 0.5f);
  EXPECT_EQ(t.heights[4 * 9 + 5], 0.25f);  // d = 0.5: (3 - 1) * 0.25 * 0.5
  apply_terrain_brush(t, TerrainBrushMode::Lower, 0.0f, 0.0f, 2.0f, 0.5f, 0.0f);
  EXPECT_EQ(t.heights[4 * 9 + 4], 0.0f);

  // Radius 0 acts as one cell: only the sample under the point changes.
  Terrain one = flat(8.0f, 9);
  // The spacing is 1, so x = 1 falls on column (1 + 4) / 1 = 5, and z on row 5 likewise. The
  // nearest neighbours are one cell away, right at the edge of the raised radius, and get weight
  // 0.
  apply_terrain_brush(one, TerrainBrushMode::Raise, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f);
  for (std::size_t i = 0; i < one.heights.size(); ++i) EXPECT_EQ(one.heights[i], i == 5 * 9 + 5 ? 1.0f : 0.0f);
  Terrain nan_radius = flat(8.0f, 9);
  apply_terrain_brush(nan_radius, TerrainBrushMode::Raise, 1.0f, 1.0f, std::nanf(""), 1.0f, 0.0f);
  EXPECT_EQ(nan_radius.heights, one.heights);

  // Flatten with strength 10 puts the cells near the centre on the target.
  Terrain hills = flat(16.0f, 17);
  generate_terrain_heights(hills, 1, 4.0f, 0.5f, 0.0f, 0.0f);
  apply_terrain_brush(hills, TerrainBrushMode::Flatten, 0.0f, 0.0f, 4.0f, 10.0f, 2.5f);
  for (std::uint32_t r = 6; r <= 10; ++r) {
    for (std::uint32_t c = 6; c <= 10; ++c) {
      // At distance 2 of radius 4 the weight is 0.5, and 0.5 * 10 = 5 is cut to 1, so these cells
      // land on the target and don't shoot past it.
      if (cell_distance(hills, r, c, 0.0f, 0.0f) <= 2.0f) {
        EXPECT_FLOAT_EQ(hills.heights[r * 17 + c], 2.5f);
      }
    }
  }

  // Smooth leaves a flat terrain flat and reads neighbours from before the stroke.
  Terrain level = flat(8.0f, 9, 1.25f);
  apply_terrain_brush(level, TerrainBrushMode::Smooth, 0.0f, 0.0f, 3.0f, 5.0f, 0.0f);
  for (float h : level.heights) EXPECT_EQ(h, 1.25f);
  Terrain spike = flat(8.0f, 9);
  spike.heights[4 * 9 + 4] = 4.0f;
  // Needs the old heights throughout. Updating row by row in place would first raise the cells
  // above and to the left of the spike to 1, and the centre would then become (1 + 1 + 0 + 0) / 4
  // = 0.5 instead of 0.
  apply_terrain_brush(spike, TerrainBrushMode::Smooth, 0.0f, 0.0f, 3.0f, 5.0f, 0.0f);
  EXPECT_EQ(spike.heights[4 * 9 + 4], 0.0f);  // its neighbours were all 0
  EXPECT_EQ(spike.heights[4 * 9 + 5], 1.0f);  // (4 + 0 + 0 + 0) / 4, weight clamped to 1

  // A brush entirely off the square changes nothing.
  Terrain off = flat(8.0f, 9);
  // Tries both sides, as the cell range ends up past the last column in one case and below column
  // 0 in the other.
  apply_terrain_brush(off, TerrainBrushMode::Raise, 100.0f, 0.0f, 2.0f, 1.0f, 0.0f);
  apply_terrain_brush(off, TerrainBrushMode::Raise, -100.0f, 0.0f, 2.0f, 1.0f, 0.0f);
  for (float h : off.heights) EXPECT_EQ(h, 0.0f);
}

TEST(TerrainRaycast, VerticalRayHitsAtOriginHeightMinusSurface) {
  Terrain t = flat(32.0f, 33);
  generate_terrain_heights(t, 11, 6.0f, 0.5f, 0.0f, 0.0f);
  const float step = 0.5f;  // spacing / 2
  // About 0.0000076 from the step plus 0.00001 for rounding.
  const float tolerance = step / 65536.0f + 1e-5f;
  // The last point is a corner of the square, where the ray runs down the very edge of the
  // terrain.
  const float points[][2] = {{0.0f, 0.0f}, {3.3f, -7.1f}, {-15.9f, 12.25f}, {16.0f, 16.0f}};
  for (const auto& p : points) {
    const float surface = *terrain_height_at(t, p[0], p[1]);
    // The direction has length 3, yet the result must be a distance in world units, so the ray has
    // to be normalized first.
    auto hit = raycast_terrain(t, {p[0], 20.0f, p[1]}, {0.0f, -3.0f, 0.0f}, 100.0f);
    ASSERT_TRUE(hit) << p[0] << "," << p[1];
    EXPECT_NEAR(*hit, 20.0f - surface, tolerance) << p[0] << "," << p[1];
  }
  // Too short to reach the surface.
  EXPECT_EQ(raycast_terrain(t, {0.0f, 20.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 5.0f), std::nullopt);
}

TEST(TerrainRaycast, SlantedStartsBelowAndMisses) {
  Terrain t = flat(20.0f, 21, 1.0f);
  // 45 degrees down from the edge of the square: crosses y = 1 at x = -4.
  auto slanted = raycast_terrain(t, {-10.0f, 7.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, 100.0f);
  ASSERT_TRUE(slanted);
  // The ray drops from 7 to 1 while moving 6 along x, which makes a length of 6 * sqrt(2), about
  // 8.49.
  EXPECT_NEAR(*slanted, 6.0f * std::sqrt(2.0f), 1e-4f);

  // Starting under the surface gives the distance where the ray enters the box.
  auto upward = raycast_terrain(t, {0.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, 10.0f);
  ASSERT_TRUE(upward);
  EXPECT_FLOAT_EQ(*upward, 0.49f);  // the box's floor lies 0.01 under the lowest height
  Terrain wall = flat(20.0f, 21);
  // Column 0 alone is raised to 2, so a ray at height 0.5 is already under the surface when it
  // enters at x = -10, and the hit is the 5 units from -15 to there.
  for (std::uint32_t r = 0; r < 21; ++r) wall.heights[r * 21] = 2.0f;  // x = -10 edge
  auto from_side = raycast_terrain(wall, {-15.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, 100.0f);
  ASSERT_TRUE(from_side);
  EXPECT_FLOAT_EQ(*from_side, 5.0f);

  // Parallel to x outside the z slab, zero and non-finite directions, upward rays.
  EXPECT_EQ(raycast_terrain(t, {-15.0f, 0.5f, 11.0f}, {1.0f, 0.0f, 0.0f}, 100.0f), std::nullopt);
  EXPECT_EQ(raycast_terrain(t, {0.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 100.0f), std::nullopt);
  const float inf = std::numeric_limits<float>::infinity();
  // An infinite direction has no unit vector: dividing infinity by its own length gives
  // not-a-number.
  EXPECT_EQ(raycast_terrain(t, {0.0f, 5.0f, 0.0f}, {0.0f, -inf, 0.0f}, 100.0f), std::nullopt);
  EXPECT_EQ(raycast_terrain(t, {0.0f, 5.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 100.0f), std::nullopt);

  // Heights that are all not-a-number can't be hit.
  Terrain holes = flat(20.0f, 21, std::nanf(""));
  EXPECT_EQ(raycast_terrain(holes, {0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 100.0f), std::nullopt);
}

TEST(TerrainResize, ClampsKeepsAndInterpolates) {
  Terrain t = flat(10.0f, 3);
  // The heights rise by 2 per column and 6 per row. On such an even slope interpolation gives
  // whole numbers, so exact comparison works.
  t.heights = {0, 2, 4, 6, 8, 10, 12, 14, 16};
  Terrain same = t;
  resize_terrain(same, 3);
  EXPECT_EQ(same, t);

  Terrain up = t;
  resize_terrain(up, 5);
  ASSERT_EQ(up.resolution, 5u);
  ASSERT_EQ(up.heights.size(), 25u);
  EXPECT_EQ(up.size, 10.0f);
  // The spacing goes from 5 to 2.5, so the old samples reappear at even rows and columns. Between
  // them lie means: 1 from 0 and 2 in the first row, and 4 from 0, 2, 6 and 8 in the middle of the
  // first cell.
  const std::vector<float> expected = {0, 1,  2, 3,  4,  3,  4,  5,  6,  7,  6,  7, 8,
                                       9, 10, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16};
  EXPECT_EQ(up.heights, expected);

  Terrain down = up;
  resize_terrain(down, 3);
  // Going back to 3 lands on the old sample points again, so nothing is lost.
  EXPECT_EQ(down.heights, t.heights);

  Terrain small = t;
  resize_terrain(small, 1);
  // A request of 1 is raised to 2, the smallest grid with a cell, which leaves just the four
  // corners.
  EXPECT_EQ(small.resolution, 2u);
  EXPECT_EQ(small.heights, (std::vector<float>{0, 4, 12, 16}));

  Terrain big = flat(10.0f, 2);
  resize_terrain(big, 5000);
  // The upper limit; a request of 5000 would otherwise ask for 25 million heights.
  EXPECT_EQ(big.resolution, 1025u);
  EXPECT_EQ(big.heights.size(), 1025u * 1025u);
}

// Terrains whose resolution and heights disagree: every operation stays in
// bounds and gives a defined result.
TEST(TerrainBroken, EveryOperationIsSafeAndDefined) {
  struct Broken {
    const char* what;
    std::uint32_t resolution;
    std::size_t heights;
  };
  // Resolution 1 with one height has the right count but no cell, and its spacing would divide by
  // 0. The counts 15 and 17 miss 4 * 4 = 16 by one on either side. The square of 4000000000 is
  // 1.6e19, which fits in unsigned 64 bits but not in 32, so the count must not be worked out in
  // 32 bits.
  const Broken cases[] = {{"resolution 0", 0, 0},
                          {"resolution 1", 1, 1},
                          {"resolution 1, no heights", 1, 0},
                          {"too few heights", 4, 15},
                          {"too many heights", 4, 17},
                          {"no heights", 9, 0},
                          {"huge resolution", 4000000000u, 4}};
  for (const Broken& b : cases) {
    Terrain t;
    t.size = 8.0f;
    t.resolution = b.resolution;
    t.heights.assign(b.heights, 1.0f);
    const Terrain before = t;
    EXPECT_FALSE(terrain_grid(t)) << b.what;

    generate_terrain_heights(t, 1, 5.0f, 0.5f, 0.0f, 0.0f);
    for (auto mode :
         {TerrainBrushMode::Raise, TerrainBrushMode::Lower, TerrainBrushMode::Smooth, TerrainBrushMode::Flatten}) {
      apply_terrain_brush(t, mode, 0.0f, 0.0f, 3.0f, 1.0f, 2.0f);
    }
    // Brushes and generator must leave a broken grid exactly as it was, without trimming or
    // filling its heights.
    EXPECT_EQ(t, before) << b.what;
    EXPECT_EQ(terrain_height_at(t, 0.0f, 0.0f), std::nullopt) << b.what;
    EXPECT_EQ(raycast_terrain(t, {0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 100.0f), std::nullopt) << b.what;
    // Asks only that the hash can be taken and comes out the same for equal terrains; no
    // particular value is expected.
    EXPECT_EQ(terrain_content_hash(t), terrain_content_hash(before)) << b.what;

    // Resizing restores a flat grid of the requested resolution, also when
    // the request equals the broken resolution.
    resize_terrain(t, b.resolution == 4 ? 4 : 3);
    ASSERT_TRUE(terrain_grid(t)) << b.what;
    // The old heights were all 1, so zeros show that they were thrown away and not resampled.
    for (float h : t.heights) EXPECT_EQ(h, 0.0f) << b.what;
  }
}

}  // namespace
