// The block table, chunk coordinates and the mesher.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "zem_voxel/chunk.hpp"
#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {
namespace {

TEST(BlockTable, EmissiveKindsAndClampedLookups) {
  std::set<int> emissive;
  for (int id = 0; id < 32; ++id)
    if (is_emissive(static_cast<std::uint32_t>(id))) emissive.insert(id);
  EXPECT_EQ(emissive, (std::set<int>{8, 11, 14, 15}));
  for (std::size_t id = 0; id < kBlockKindCount; ++id)
    EXPECT_EQ(kBlockKinds[id].emission > 0.0f, is_emissive(static_cast<std::uint32_t>(id))) << id;
  EXPECT_EQ(block_kind(200).name, "Cobalt Ore");
  EXPECT_EQ(block_kind(block::kLamp).emission, 4.0f);
  EXPECT_EQ(block_kind(block::kBasalt).break_time, 0.7f);
}

TEST(ChunkLayout, FloorDivisionAndEuclideanRemainder) {
  struct Case {
    BlockCoord block;
    ChunkCoord chunk;
    glm::ivec3 local;
    std::size_t index;
  };
  const Case cases[] = {
      {{-1, -16, 15}, {-1, -1, 0}, {15, 0, 15}, 255},
      {{16, 0, -17}, {1, 0, -2}, {0, 0, 15}, 240},
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
      {{-17, 31, -32}, {-2, 1, -2}, {15, 15, 0}, 15 + 256 * 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_of(c.block), c.chunk);
    EXPECT_EQ(local_of(c.block), c.local);
    EXPECT_EQ(block_index(local_of(c.block)), c.index);
  }
  EXPECT_EQ(chunk_of_position({-0.5f, 15.99f, 16.0f}), ChunkCoord(-1, 0, 1));
  EXPECT_EQ(chunk_of_position({std::nanf(""), 1e30f, -1e30f}), ChunkCoord(0, 2147483647, -2147483647 - 1));
}

struct Built {
  PaddedBlocks padded{};
  void set(int x, int y, int z, BlockId id) { padded[padded_index(x, y, z)] = id; }
};

float jitter(BlockId id, glm::ivec3 at) {
  const float u = unit_float(lattice_hash(0x51AB, at.x, at.y, at.z));
  return 1.0f + (u - 0.5f) * 2.0f * block_kind(id).color_variation;
}

TEST(Mesher, SingleBlockGivesSixFullyLitQuadsFacingOut) {
  Built b;
  b.set(4, 5, 6, block::kBasalt);
  const glm::ivec3 origin{32, -16, 0};
  const ChunkMesh mesh = mesh_chunk(b.padded, origin);
  ASSERT_EQ(mesh.vertices.size(), 36u);
  ASSERT_EQ(mesh.colors.size(), 36u);
  const float v = jitter(block::kBasalt, origin + glm::ivec3(4, 5, 6));
  const glm::vec3 lin{srgb_to_linear(0.22f), srgb_to_linear(0.21f), srgb_to_linear(0.25f)};
  for (const glm::vec3& c : mesh.colors) {
    EXPECT_FLOAT_EQ(c.x, lin.x * v);
    EXPECT_FLOAT_EQ(c.z, lin.z * v);
  }
  // Faces in the order +x, -x, +y, -y, +z, -z, each wound counter-clockwise
  // seen from outside.
  const glm::vec3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 2; ++i) {
      const auto& a = mesh.vertices[static_cast<std::size_t>(6 * f + 3 * i)];
      const auto& p = mesh.vertices[static_cast<std::size_t>(6 * f + 3 * i + 1)];
      const auto& q = mesh.vertices[static_cast<std::size_t>(6 * f + 3 * i + 2)];
      EXPECT_EQ(a.normal, normals[f]);
      EXPECT_GT(glm::dot(glm::cross(p.position - a.position, q.position - a.position), normals[f]), 0.0f);
      EXPECT_EQ(a.uv, glm::vec2(0.0f));
    }
    for (int i = 0; i < 6; ++i) {
      const glm::vec3 p = mesh.vertices[static_cast<std::size_t>(6 * f + i)].position;
      EXPECT_TRUE(p.x >= 4 && p.x <= 5 && p.y >= 5 && p.y <= 6 && p.z >= 6 && p.z <= 7);
    }
  }
}

TEST(Mesher, NeighboursHideFacesAndDarkenCorners) {
  Built pair;
  pair.set(3, 3, 3, block::kRegolith);
  pair.set(4, 3, 3, block::kRegolith);
  EXPECT_EQ(mesh_chunk(pair.padded, {}).vertices.size(), 60u);

  // A block with solid blocks on both sides in front of its +y face: the
  // corner between them is level 0 although the diagonal is empty.
  Built corner;
  corner.set(5, 5, 5, block::kBasalt);
  corner.set(4, 6, 5, block::kBasalt);  // in front of +y, -x side
  corner.set(5, 6, 4, block::kBasalt);  // in front of +y, -z side
  const ChunkMesh mesh = mesh_chunk(corner.padded, {});
  const float v = jitter(block::kBasalt, {5, 5, 5});
  const float base = srgb_to_linear(0.22f) * v;
  bool found_dark = false;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const auto& vert = mesh.vertices[i];
    if (vert.normal != glm::vec3(0, 1, 0) || vert.position.y != 6.0f) continue;
    if (vert.position.x == 5.0f && vert.position.z == 5.0f) {
      EXPECT_FLOAT_EQ(mesh.colors[i].x, base * 0.42f);
      found_dark = true;
    }
    if (vert.position.x == 6.0f && vert.position.z == 6.0f) {
      EXPECT_FLOAT_EQ(mesh.colors[i].x, base * 1.0f);
    }
    if (vert.position.x == 6.0f && vert.position.z == 5.0f) {
      EXPECT_FLOAT_EQ(mesh.colors[i].x, base * 0.82f);
    }
  }
  EXPECT_TRUE(found_dark);

  // An emissive block keeps full brightness and glows.
  Built lamp = corner;
  lamp.set(5, 5, 5, block::kLamp);
  const ChunkMesh lit = mesh_chunk(lamp.padded, {});
  const float lv = jitter(block::kLamp, {5, 5, 5});
  for (std::size_t i = 0; i < lit.vertices.size(); ++i) {
    if (lit.vertices[i].position.y < 5.0f || lit.vertices[i].position.y > 6.0f) continue;
    if (lit.vertices[i].position.x < 5.0f || lit.vertices[i].position.z < 5.0f) continue;
    if (lit.vertices[i].normal != glm::vec3(0, 1, 0)) continue;
    EXPECT_FLOAT_EQ(lit.colors[i].x, srgb_to_linear(1.0f) * lv * 4.0f);
  }
}

TEST(Mesher, FlipsTheDiagonalTowardsTheDarkerCorners) {
  Built b;
  b.set(5, 5, 5, block::kBasalt);
  b.set(4, 6, 4, block::kBasalt);  // diagonal only: c0 of the +y face at level 2
  const ChunkMesh mesh = mesh_chunk(b.padded, {});
  // +y is the third face: vertices 12..17. With a0 + a2 = 5 < a1 + a3 = 6
  // the triangles start at c1.
  const glm::vec3 first = mesh.vertices[12].position;
  EXPECT_NE(first, glm::vec3(5, 6, 5));
  EXPECT_EQ(mesh.vertices[12].normal, glm::vec3(0, 1, 0));
}

TEST(Mesher, BordersComeFromThePaddingAndEmptyChunksGiveNothing) {
  Built empty;
  EXPECT_TRUE(mesh_chunk(empty.padded, {}).vertices.empty());
  Built edge;
  edge.set(15, 0, 0, block::kIce);
  edge.set(16, 0, 0, block::kIce);  // neighbour chunk's block hides +x
  EXPECT_EQ(mesh_chunk(edge.padded, {}).vertices.size(), 30u);
}

TEST(Mesher, ACarvedTunnelShowsOnlyItsWalls) {
  // A solid chunk with solid neighbours and a tunnel along x through all of
  // it: only the tunnel's four walls are faces, 16 blocks long.
  Built b;
  b.padded.fill(block::kBasalt);
  for (int x = -1; x <= 16; ++x) b.set(x, 8, 8, block::kVacuum);
  const ChunkMesh mesh = mesh_chunk(b.padded, {});
  EXPECT_EQ(mesh.vertices.size(), 16u * 4u * 6u);
  // Each wall corner has one solid side (across the tunnel), one open side
  // (along it) and a solid diagonal: level 1, brightness 0.62 within the
  // Basalt jitter of 8 %.
  const float lin = srgb_to_linear(0.22f);
  for (const glm::vec3& c : mesh.colors) {
    EXPECT_GE(c.x / lin, 0.62f * 0.92f - 1e-5f);
    EXPECT_LE(c.x / lin, 0.62f * 1.08f + 1e-5f);
  }
}

}  // namespace
}  // namespace zem_voxel
