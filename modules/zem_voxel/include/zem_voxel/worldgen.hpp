// Deterministic world generation: a chunk is a pure function of the world
// settings and its coordinate. All arithmetic is 32-bit float (compiled
// without contraction into fused multiply-adds), all hashing wrapping u32,
// so every build and every thread produces the same blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_voxel/chunk.hpp"

namespace zem_voxel {

// ---- Hashing and seeded sequences (also used by the mesher, the backdrop
// and the player) ----

constexpr std::uint32_t mix32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

constexpr std::uint32_t lattice_hash(std::uint32_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
  std::uint32_t h = mix32(seed ^ (static_cast<std::uint32_t>(x) * 0x8DA6B343u));
  h = mix32(h ^ (static_cast<std::uint32_t>(y) * 0xD8163841u));
  return mix32(h ^ (static_cast<std::uint32_t>(z) * 0xCB1AB31Fu));
}

// The top 24 bits as a float in [0, 1).
constexpr float unit_float(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

class SeqRandom {
public:
  explicit constexpr SeqRandom(std::uint32_t state) : state_(state) {}
  constexpr float next() {
    state_ = mix32(state_ + 0x6D2B79F5u);
    return unit_float(state_);
  }
  constexpr std::uint32_t state() const { return state_; }

private:
  std::uint32_t state_;
};

// Three-dimensional gradient noise, about -1..1, exactly 0 on the lattice.
float gradient_noise(std::uint32_t seed, const glm::vec3& p);

// Sum of `octaves` (up to 4) octaves: seeds seed + 1013 k, frequency
// factors 2.03^k, weights 0.5^k.
float octave_noise(std::uint32_t seed, const glm::vec3& p, int octaves);

// ---- The world generator ----

enum class AsteroidKind : std::uint8_t { Rocky = 0, Icy = 1, Metallic = 2, Geode = 3 };

struct Asteroid {
  glm::vec3 center{0.0f};
  float radius = 0.0f;
  std::uint32_t seed = 0;
  AsteroidKind kind = AsteroidKind::Rocky;
  friend bool operator==(const Asteroid&, const Asteroid&) = default;
};

struct Crater {
  float x = 0.0f;
  float z = 0.0f;
  float radius = 0.0f;
  friend bool operator==(const Crater&, const Crater&) = default;
};

struct WorldGen {
  std::vector<Asteroid> asteroids;  // the large icy one first
  std::vector<Crater> craters;
  std::uint32_t seed = 0;
  float haven_radius = 56.0f;
  std::uint32_t asteroid_count = 64;
  float field_radius = 240.0f;
  float haven_depth = 42.0f;  // 0.75 x haven_radius
};

// Draws the craters and asteroids from the seeded sequence.
WorldGen build_world_gen(std::uint32_t seed, float haven_radius, std::uint32_t asteroids, float field_radius);

// Cheap test: false when the chunk can hold no block at all.
bool chunk_may_have_blocks(const WorldGen& gen, ChunkCoord chunk);
// The haven's ground height at a column centre.
float haven_height(const WorldGen& gen, float x, float z);
// The island's outline radius in the direction of the column centre.
float haven_edge(const WorldGen& gen, float x, float z);
// Whether a column grows moss and spore plants rather than dust and crystals.
bool haven_moist(const WorldGen& gen, float x, float z);

// The chunk's blocks, or null when it holds nothing (no allocation when the
// cheap test already rules it out).
BlockArrayPtr generate_chunk(const WorldGen& gen, ChunkCoord chunk);

}  // namespace zem_voxel
