// Blocks and chunks: the seventeen block kinds, the 16x16x16 chunk layout
// (one byte per block, x fastest, then z, then y; y is up), and the mesher
// that turns a chunk with a one-block border into coloured triangles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_render/mesh.hpp"

namespace zem_voxel {

using BlockId = std::uint8_t;

// Block ids of the table, in id order.
namespace block {
inline constexpr BlockId kVacuum = 0;
inline constexpr BlockId kRegolith = 1;
inline constexpr BlockId kMoonDust = 2;
inline constexpr BlockId kBasalt = 3;
inline constexpr BlockId kIce = 4;
inline constexpr BlockId kFrost = 5;
inline constexpr BlockId kIronOre = 6;
inline constexpr BlockId kGoldOre = 7;
inline constexpr BlockId kVoidCrystal = 8;
inline constexpr BlockId kStarMoss = 9;
inline constexpr BlockId kSporeStalk = 10;
inline constexpr BlockId kGlowcap = 11;
inline constexpr BlockId kHullPlate = 12;
inline constexpr BlockId kDarkHull = 13;
inline constexpr BlockId kLamp = 14;
inline constexpr BlockId kCoreMagma = 15;
inline constexpr BlockId kCobaltOre = 16;
}  // namespace block

inline constexpr std::size_t kBlockKindCount = 17;

struct BlockKind {
  std::string_view name;
  glm::vec3 color;        // sRGB, 0..1
  float emission;         // brightness multiplier of glowing kinds, else 0
  float break_time;       // seconds of mining to break one block
  float color_variation;  // amplitude of the per-block brightness jitter
};

extern const std::array<BlockKind, kBlockKindCount> kBlockKinds;

// Bit n set for emissive id n: Void Crystal, Glowcap, Lamp, Core Magma.
inline constexpr std::uint32_t kEmissiveMask = 0xC900;

// The table row of an id; ids past the table read as its last row.
const BlockKind& block_kind(std::uint32_t id);
constexpr bool is_emissive(std::uint32_t id) { return id < 32 && ((kEmissiveMask >> id) & 1u) != 0; }

// ---- Chunk layout ----

inline constexpr int kChunkEdge = 16;
inline constexpr std::size_t kChunkVolume = 4096;
using BlockArray = std::array<BlockId, kChunkVolume>;
// An owned chunk array; null means every block is Vacuum.
using BlockArrayPtr = std::unique_ptr<BlockArray>;
BlockArrayPtr new_block_array();  // zero-filled

using ChunkCoord = glm::ivec3;
using BlockCoord = glm::ivec3;

// Floor division and Euclidean remainder by 16, per axis.
ChunkCoord chunk_of(BlockCoord block);
glm::ivec3 local_of(BlockCoord block);
constexpr std::size_t block_index(int x, int y, int z) { return static_cast<std::size_t>(x + 16 * z + 256 * y); }
inline std::size_t block_index(glm::ivec3 local) { return block_index(local.x, local.y, local.z); }

// Float to i32: truncated toward zero, saturated at the limits, NaN gives 0.
std::int32_t saturate_i32(float value);
// The chunk holding a position given in blocks: floor(p / 16), saturated.
ChunkCoord chunk_of_position(const glm::vec3& position);

// ---- Meshing ----

// The chunk plus a one-block border: local -1..16 per axis, local (x, y, z)
// at (x + 1) + 18 (z + 1) + 324 (y + 1).
inline constexpr std::size_t kPaddedVolume = 18 * 18 * 18;
using PaddedBlocks = std::array<BlockId, kPaddedVolume>;
constexpr std::size_t padded_index(int x, int y, int z) {
  return static_cast<std::size_t>((x + 1) + 18 * (z + 1) + 324 * (y + 1));
}

struct ChunkMesh {
  std::vector<zem_render::MeshVertex> vertices;  // chunk-local positions
  std::vector<glm::vec3> colors;                 // linear RGB per vertex
};

// Ambient-occlusion brightness of occlusion levels 0..3.
inline constexpr std::array<float, 4> kOcclusionBrightness = {0.42f, 0.62f, 0.82f, 1.0f};

// One quad (six vertices) per block face that borders Vacuum, coloured with
// the block's linear colour, its jitter from `origin` (the chunk's block
// origin), its glow and a four-level ambient occlusion.
ChunkMesh mesh_chunk(const PaddedBlocks& padded, glm::ivec3 origin);

// sRGB component to linear light.
float srgb_to_linear(float c);

}  // namespace zem_voxel
