#include <cmath>

#include <gtest/gtest.h>

#include "zem_render/terrain_mesh.hpp"

namespace {

using zem_gamesys::terrain::Terrain;
using zem_render::terrain_mesh;

Terrain flat(std::uint32_t n, float size, float height = 0.0f) {
  Terrain t;
  t.size = size;
  t.resolution = n;
  t.heights.assign(static_cast<std::size_t>(n) * n, height);
  return t;
}

TEST(TerrainMesh, TwoByTwoSquare) {
  const auto mesh = terrain_mesh(flat(2, 10));
  ASSERT_EQ(mesh.vertices.size(), 4u);
  const glm::vec3 corners[] = {{-5, 0, -5}, {5, 0, -5}, {-5, 0, 5}, {5, 0, 5}};
  const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.vertices[i].position, corners[i]);
    EXPECT_EQ(mesh.vertices[i].normal, glm::vec3(0, 1, 0));
    EXPECT_EQ(mesh.vertices[i].uv, uvs[i]);
  }
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));
  EXPECT_EQ(terrain_mesh(flat(5, 10)).indices.size(), 6u * 16u);
}

TEST(TerrainMesh, GroundColourBands) {
  Terrain t = flat(3, 2);
  t.sand = {1, 0, 0, 1};
  t.grass = {0, 1, 0, 1};
  t.rock = {0, 0, 1, 1};
  t.snow = {1, 1, 1, 1};
  t.sand_height = 0.0f;
  t.snow_height = 5.0f;
  struct Case {
    const char* name;
    float level;
    glm::vec3 colour;
  };
  // Level ground at each height.
  const Case cases[] = {{"below the sand line", -1.0f, {1, 0, 0}},
                        {"half a unit above it", 0.5f, {0, 1, 0}},
                        {"above the snow line", 6.0f, {1, 1, 1}}};
  for (const auto& c : cases) {
    t.heights.assign(9, c.level);
    EXPECT_EQ(terrain_mesh(t).vertices[4].color, c.colour) << c.name;
  }
  // A slope of flatness 1/sqrt(2) (below 0.62 is rock, above 0.82 is not):
  // centre column raised by one spacing per column, rock above any snow.
  t.heights = {0, 2, 4, 0, 2, 4, 0, 2, 4};
  const auto steep = terrain_mesh(t);
  EXPECT_NEAR(steep.vertices[4].normal.y, 1.0f / std::sqrt(5.0f), 1e-6f);  // slope 2 per spacing
  EXPECT_EQ(steep.vertices[4].color, glm::vec3(0, 0, 1));
}

TEST(TerrainMesh, BorderSlopeUsesOneSidedDifferenceOverTwoSpacings) {
  Terrain t = flat(3, 2);  // spacing 1
  t.heights = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const auto mesh = terrain_mesh(t);
  // Column 1 spans a rise of 1 over two spacings: -0.5. Column 2, on the
  // border, compares with itself: a rise of 1 over one spacing, still
  // divided by two spacings, so half its one-sided slope.
  const float inside = mesh.vertices[4].normal.x / mesh.vertices[4].normal.y;
  const float border = mesh.vertices[5].normal.x / mesh.vertices[5].normal.y;
  EXPECT_FLOAT_EQ(inside, -0.5f);
  EXPECT_FLOAT_EQ(border, -0.5f);
  EXPECT_FLOAT_EQ(mesh.vertices[3].normal.x / mesh.vertices[3].normal.y, 0.0f);
}

TEST(TerrainMesh, BrokenGridsGiveNoMesh) {
  Terrain zero = flat(2, 10);
  zero.resolution = 0;
  Terrain one = flat(1, 10);
  Terrain short_list = flat(4, 10);
  short_list.heights.resize(15);
  Terrain long_list = flat(3, 10);
  long_list.heights.resize(10, 0.0f);
  for (const Terrain* t : {&zero, &one, &short_list, &long_list}) {
    const auto mesh = terrain_mesh(*t);
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.indices.empty());
  }
}

}  // namespace
