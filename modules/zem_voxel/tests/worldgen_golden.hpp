// Generation against the values of the independent model in
// tests/golden/voxel_model.py. Included by the module's test program and by
// the one built with -O3 -march=native, so both builds must agree with it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>

#include "golden_values.hpp"
#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {
namespace {

inline std::uint64_t fnv1a64(std::span<const BlockId> bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (BlockId b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(GoldenGeneration, NoiseHeightsAndTheDrawnListsMatchTheModelBitForBit) {
  for (const auto& c : golden::kNoise)
    EXPECT_EQ(bits(gradient_noise(c.seed, {c.x, c.y, c.z})), c.bits) << c.x << " " << c.y << " " << c.z;

  const WorldGen gen = build_world_gen(1337, 56.0f, 64, 240.0f);
  ASSERT_EQ(gen.craters.size(), golden::kCraterCount);
  ASSERT_EQ(gen.asteroids.size(), golden::kAsteroidCount);
  EXPECT_EQ(bits(gen.craters[0].x), golden::kFirstCrater[0]);
  EXPECT_EQ(bits(gen.craters[0].z), golden::kFirstCrater[1]);
  EXPECT_EQ(bits(gen.craters[0].radius), golden::kFirstCrater[2]);
  const Asteroid* picks[] = {&gen.asteroids[0], &gen.asteroids[1], &gen.asteroids[2], &gen.asteroids[3],
                             &gen.asteroids.back()};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& want = golden::kAsteroids[i];
    const Asteroid& a = *picks[i];
    EXPECT_EQ(bits(a.center.x), want.x) << i;
    EXPECT_EQ(bits(a.center.y), want.y) << i;
    EXPECT_EQ(bits(a.center.z), want.z) << i;
    EXPECT_EQ(bits(a.radius), want.radius) << i;
    EXPECT_EQ(a.seed, want.seed) << i;
    EXPECT_EQ(static_cast<int>(a.kind), want.kind) << i;
  }
  // The heights pin the octave seeds as (seed ^ 0xA11) + 1013 k.
  for (const auto& h : golden::kHeights) EXPECT_EQ(bits(haven_height(gen, h.x, h.z)), h.bits) << h.x << " " << h.z;
}

TEST(GoldenGeneration, ChunksMatchTheModelsBlockCountsAndHash) {
  const WorldGen gen = build_world_gen(1337, 56.0f, 64, 240.0f);
  for (const auto& c : golden::kChunks) {
    SCOPED_TRACE(::testing::Message() << "chunk " << c.x << " " << c.y << " " << c.z);
    const BlockArrayPtr blocks = generate_chunk(gen, {c.x, c.y, c.z});
    ASSERT_TRUE(blocks);
    std::array<std::uint32_t, 17> counts{};
    for (BlockId b : *blocks) ++counts[b];
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(fnv1a64(*blocks), c.hash);
  }
}

}  // namespace
}  // namespace zem_voxel
