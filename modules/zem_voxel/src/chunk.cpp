/*
 * Holds the block table, converts block coordinates and positions to chunks of 16 blocks a side,
 * and turns a chunk's blocks into a triangle mesh. The mesher takes a chunk with a one-block
 * border, so it can tell which faces are exposed and how dark each corner is without looking up
 * other chunks. Light and colour variation are baked into vertex colours. The functions keep no
 * state between calls, so a result depends on the arguments and the constant tables alone.
 */
#include "zem_voxel/chunk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {

// Rows are indexed by block id, so their order gives stored ids their meaning. Colours are sRGB;
// mesh_chunk converts them to linear.
const std::array<BlockKind, kBlockKindCount> kBlockKinds = {{
    {"Vacuum", {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f},
    {"Regolith", {0.46f, 0.43f, 0.42f}, 0.0f, 0.35f, 0.1f},
    {"Moon Dust", {0.7f, 0.68f, 0.66f}, 0.0f, 0.2f, 0.06f},
    {"Basalt", {0.22f, 0.21f, 0.25f}, 0.0f, 0.7f, 0.08f},
    {"Ice", {0.62f, 0.84f, 0.96f}, 0.0f, 0.3f, 0.05f},
    {"Frost", {0.9f, 0.95f, 1.0f}, 0.0f, 0.15f, 0.03f},
    {"Iron Ore", {0.62f, 0.38f, 0.26f}, 0.0f, 0.9f, 0.22f},
    {"Gold Ore", {0.92f, 0.74f, 0.28f}, 0.0f, 1.0f, 0.22f},
    {"Void Crystal", {0.76f, 0.66f, 1.0f}, 3.2f, 0.5f, 0.1f},
    {"Star Moss", {0.24f, 0.7f, 0.62f}, 0.0f, 0.2f, 0.1f},
    {"Spore Stalk", {0.5f, 0.34f, 0.62f}, 0.0f, 0.3f, 0.06f},
    {"Glowcap", {0.4f, 0.95f, 0.9f}, 3.0f, 0.15f, 0.05f},
    {"Hull Plate", {0.6f, 0.62f, 0.67f}, 0.0f, 0.8f, 0.02f},
    {"Dark Hull", {0.24f, 0.26f, 0.31f}, 0.0f, 0.8f, 0.02f},
    {"Lamp", {1.0f, 0.8f, 0.52f}, 4.0f, 0.25f, 0.0f},
    {"Core Magma", {1.0f, 0.42f, 0.12f}, 3.5f, 1.2f, 0.18f},
    {"Cobalt Ore", {0.26f, 0.42f, 0.9f}, 0.0f, 1.0f, 0.22f},
}};

// Ids past the end use the last row, so the limit of 16 has to move with the table; mesh_chunk
// repeats it for its linear colours.
const BlockKind& block_kind(std::uint32_t id) { return kBlockKinds[std::min<std::uint32_t>(id, 16)]; }

BlockArrayPtr new_block_array() { return std::make_unique<BlockArray>(BlockArray{}); }

namespace {
// Rounds down where plain division would round toward zero: -1 and -16 give -1, -17 gives -2.
// Adding 1 before negating keeps the lowest int from overflowing.
int floor_div16(int v) { return v >= 0 ? v / 16 : -((-(v + 1)) / 16) - 1; }
}  // namespace

ChunkCoord chunk_of(BlockCoord b) { return {floor_div16(b.x), floor_div16(b.y), floor_div16(b.z)}; }

// Each component is in 0..15, also for negative blocks: -1 lies in chunk -1 at local 15.
glm::ivec3 local_of(BlockCoord b) {
  const ChunkCoord c = chunk_of(b);
  return {b.x - c.x * 16, b.y - c.y * 16, b.z - c.z * 16};
}

// Casting a NaN or an out-of-range float to int is undefined, so those cases are settled first.
// The upper test uses 2^31 because the largest int has no exact float value.
std::int32_t saturate_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

ChunkCoord chunk_of_position(const glm::vec3& p) {
  return {saturate_i32(std::floor(p.x / 16.0f)), saturate_i32(std::floor(p.y / 16.0f)),
          saturate_i32(std::floor(p.z / 16.0f))};
}

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

namespace {

// Corner offsets (u, v) of a face's four corners, for a positive and a
// negative face: both triangles then run counter-clockwise seen from outside.
constexpr int kCornerPositive[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
constexpr int kCornerNegative[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

BlockId padded_at(const PaddedBlocks& padded, const glm::ivec3& p) { return padded[padded_index(p.x, p.y, p.z)]; }

}  // namespace

// Vertices are local to the chunk, 0..16 on each axis; origin, in blocks, only feeds the colour
// hash. Border blocks are looked at but get no faces of their own.
ChunkMesh mesh_chunk(const PaddedBlocks& padded, glm::ivec3 origin) {
  std::array<glm::vec3, kBlockKindCount> linear{};
  for (std::size_t i = 0; i < kBlockKindCount; ++i) {
    const glm::vec3 c = kBlockKinds[i].color;
    linear[i] = {srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z)};
  }
  // Faces are counted first so that the arrays are made once at their final
  // size: grown face by face they would fault in and copy about twice the
  // memory, which was a third of the meshing time.
  std::size_t faces = 0;
  for (int y = 0; y < 16; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        if (padded[padded_index(x, y, z)] == 0) continue;
        // This has to count the same faces as the loop below emits, or the reserved size no longer
        // fits.
        faces += (padded[padded_index(x + 1, y, z)] == 0) + (padded[padded_index(x - 1, y, z)] == 0) +
                 (padded[padded_index(x, y + 1, z)] == 0) + (padded[padded_index(x, y - 1, z)] == 0) +
                 (padded[padded_index(x, y, z + 1)] == 0) + (padded[padded_index(x, y, z - 1)] == 0);
      }
  ChunkMesh mesh;
  mesh.vertices.reserve(faces * 6);
  mesh.colors.reserve(faces * 6);
  for (int y = 0; y < 16; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        const BlockId id = padded[padded_index(x, y, z)];
        if (id == 0) continue;
        const BlockKind& kind = block_kind(id);
        // Hashing the block's world coordinates gives it the same shade each time its chunk is
        // meshed again.
        const std::uint32_t h = lattice_hash(0x51ABu, origin.x + x, origin.y + y, origin.z + z);
        const float u = unit_float(h);
        const float v = 1.0f + (u - 0.5f) * 2.0f * kind.color_variation;
        const float glow = std::max(kind.emission, 1.0f);
        const glm::vec3& lin = linear[std::min<std::size_t>(id, 16)];
        const glm::vec3 color{lin.x * v * glow, lin.y * v * glow, lin.z * v * glow};
        const bool emissive = is_emissive(id);
        const glm::ivec3 block{x, y, z};
        for (int axis = 0; axis < 3; ++axis) {
          // The axes follow in cyclic order, so u cross v points along +axis; the winding of the
          // corner tables relies on this.
          const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
          for (int positive = 1; positive >= 0; --positive) {
            glm::ivec3 n = block;
            n[axis] += positive ? 1 : -1;
            if (padded_at(padded, n) != 0) continue;
            const auto& offsets = positive ? kCornerPositive : kCornerNegative;
            std::array<glm::vec3, 4> pos;
            std::array<int, 4> level;
            for (int k = 0; k < 4; ++k) {
              const int cu = offsets[k][0], cv = offsets[k][1];
              glm::vec3 p{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
              p[axis] += positive ? 1.0f : 0.0f;
              p[ua] += static_cast<float>(cu);
              p[va] += static_cast<float>(cv);
              pos[static_cast<std::size_t>(k)] = p;
              if (emissive) {
                level[static_cast<std::size_t>(k)] = 3;
                continue;
              }
              glm::ivec3 side1 = n, side2 = n, diagonal = n;
              // 2 * cu - 1 turns 0 or 1 into a step of -1 or +1. The cells probed lie in the layer
              // in front of the face, so the border needs its edges and corners filled too: block
              // (15, 15, 15) reads (16, 16, 16).
              side1[ua] += 2 * cu - 1;
              side2[va] += 2 * cv - 1;
              diagonal[ua] += 2 * cu - 1;
              diagonal[va] += 2 * cv - 1;
              const int s1 = padded_at(padded, side1) != 0, s2 = padded_at(padded, side2) != 0;
              const int dg = padded_at(padded, diagonal) != 0;
              // 3 is fully open and 0 darkest. Two solid sides give 0 whatever the diagonal holds,
              // since they hide it; one side and the diagonal give 1.
              level[static_cast<std::size_t>(k)] = (s1 && s2) ? 0 : 3 - s1 - s2 - dg;
            }
            glm::vec3 normal{0.0f};
            normal[axis] = positive ? 1.0f : -1.0f;
            static constexpr int kFlipped[6] = {1, 2, 3, 1, 3, 0};
            static constexpr int kPlain[6] = {0, 1, 2, 0, 2, 3};
            // The quad is split along the diagonal with the higher level sum. With only corner 0
            // darkened the split runs from 1 to 3, so the shade stays within one triangle.
            const int* order = level[0] + level[2] < level[1] + level[3] ? kFlipped : kPlain;
            for (int i = 0; i < 6; ++i) {
              const auto k = static_cast<std::size_t>(order[i]);
              mesh.vertices.push_back({pos[k], normal, {0.0f, 0.0f}});
              const float b = kOcclusionBrightness[static_cast<std::size_t>(level[k])];
              mesh.colors.push_back({color.x * b, color.y * b, color.z * b});
            }
          }
        }
      }
  return mesh;
}

}  // namespace zem_voxel
