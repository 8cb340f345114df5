// World generation: hashing, the drawn lists, the haven's fixed features,
// empty chunks, plants across chunk borders and determinism across threads.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "worldgen_golden.hpp"
#include "zem_voxel/chunk.hpp"
#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {
namespace {

BlockId block_in(const WorldGen& gen, BlockCoord b) {
  const BlockArrayPtr blocks = generate_chunk(gen, chunk_of(b));
  return blocks ? (*blocks)[block_index(local_of(b))] : block::kVacuum;
}

TEST(Hashing, SequenceAndUnitFloatsFollowTheirDefinitions) {
  EXPECT_EQ(mix32(0), 0u);
  // Values of the model in tests/golden/voxel_model.py.
  EXPECT_EQ(mix32(1), 0x688990C0u);
  EXPECT_EQ(mix32(0xDEADBEEFu), 0xE628C683u);
  EXPECT_EQ(lattice_hash(1337, -1, 2, -3), 0x99CAFD6Au);
  EXPECT_EQ(lattice_hash(0x51AB, 5, -7, 100), 0xC41A3C9Bu);
  EXPECT_EQ(unit_float(0xFFFFFFFFu), 16777215.0f / 16777216.0f);
  EXPECT_EQ(unit_float(0x000000FFu), 0.0f);
  SeqRandom a(42), b(42);
  for (int i = 0; i < 10; ++i) {
    const float v = a.next();
    EXPECT_EQ(v, b.next());
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  EXPECT_EQ(SeqRandom(7).next(), unit_float(mix32(7u + 0x6D2B79F5u)));
}

TEST(Noise, IsZeroOnTheLatticeAndBounded) {
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y)
      for (int z = -3; z <= 3; z += 3) {
        const glm::vec3 p{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        EXPECT_EQ(gradient_noise(1337, p), 0.0f);
      }
  for (int i = 0; i < 2000; ++i) {
    const glm::vec3 p{i * 0.173f - 50.0f, i * 0.071f, -i * 0.029f};
    EXPECT_LE(std::fabs(gradient_noise(99, p)), 1.5f);
  }
}

TEST(WorldGenLists, NoAsteroidSettingGivesOnlyTheLargeIcyOne) {
  for (std::uint32_t seed : {0u, 1337u, 4294967295u}) {
    const WorldGen gen = build_world_gen(seed, 56.0f, 0, 240.0f);
    ASSERT_EQ(gen.asteroids.size(), 1u);
    const Asteroid& a = gen.asteroids[0];
    EXPECT_EQ(a.radius, 22.0f);
    EXPECT_EQ(a.kind, AsteroidKind::Icy);
    EXPECT_EQ(a.center.y, 28.0f);
    EXPECT_NEAR(std::hypot(a.center.x, a.center.z), 2.6f * 56.0f, 1e-3f);
    EXPECT_EQ(a.seed, lattice_hash(seed, 9, 9, 9));
    EXPECT_EQ(gen.haven_depth, 42.0f);
  }
  EXPECT_EQ(build_world_gen(1, 16.0f, 0, 64.0f).craters.size(), 3u);
  EXPECT_EQ(build_world_gen(1, 160.0f, 0, 64.0f).craters.size(), 35u);
}

TEST(WorldGenLists, AsteroidsNeverExceedTheCountNorTouchTheHavenOrEachOther) {
  const WorldGen gen = build_world_gen(5, 40.0f, 30, 300.0f);
  ASSERT_LE(gen.asteroids.size(), 31u);
  ASSERT_GT(gen.asteroids.size(), 10u);
  for (std::size_t i = 1; i < gen.asteroids.size(); ++i) {
    const Asteroid& a = gen.asteroids[i];
    EXPECT_GT(std::hypot(a.center.x, a.center.z), 1.15f * 40.0f + a.radius);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_GT(glm::length(a.center - gen.asteroids[j].center), 1.3f * gen.asteroids[j].radius + a.radius + 6.0f);
  }
}

TEST(Haven, OutpostAndFlatGroundAreTheSameForEverySeed) {
  struct Case {
    BlockCoord at;
    BlockId id;
  };
  const Case cases[] = {
      {{0, 4, 0}, block::kDarkHull},   {{3, 4, 2}, block::kHullPlate}, {{0, 3, 0}, block::kBasalt},
      {{0, 5, 0}, block::kVacuum},     {{-6, 12, -6}, block::kLamp},   {{9, 5, 0}, block::kVacuum},
      {{9, 6, 0}, block::kVacuum},     {{13, 8, 0}, block::kLamp},     {{16, 11, 3}, block::kLamp},
      {{16, 10, 3}, block::kDarkHull}, {{6, 5, 6}, block::kLamp},      {{12, 6, 4}, block::kHullPlate},
      {{11, 6, 4}, block::kLamp},      {{7, 4, 0}, block::kDarkHull},  {{10, 9, 0}, block::kHullPlate},
  };
  for (std::uint32_t seed : {0u, 1u, 1337u, 99999u}) {
    const WorldGen gen = build_world_gen(seed, 22.0f + static_cast<float>(seed % 100), 64, 240.0f);
    for (const Case& c : cases)
      EXPECT_EQ(block_in(gen, c.at), c.id) << "seed " << seed << " at " << c.at.x << " " << c.at.y << " " << c.at.z;
    for (float x : {-10.5f, 0.5f, 7.5f})
      for (float z : {-7.5f, 0.5f, 10.5f})
        if (std::hypot(x, z) <= 11.0f) {
          EXPECT_EQ(haven_height(gen, x, z), 4.0f);
        }
  }
}

TEST(Haven, ChunksFarFromEverythingAreEmptyWithoutGeneration) {
  const WorldGen gen = build_world_gen(1337, 56.0f, 64, 240.0f);
  EXPECT_FALSE(chunk_may_have_blocks(gen, {0, 40, 0}));
  EXPECT_FALSE(generate_chunk(gen, {0, 40, 0}));
  EXPECT_FALSE(generate_chunk(gen, {1000000, -5, 7}));
  EXPECT_TRUE(chunk_may_have_blocks(gen, {0, 0, 0}));
  // Above the haven box but within the bounds: may hold blocks only near an
  // asteroid; an empty result allocates nothing.
  EXPECT_FALSE(generate_chunk(gen, {0, 2, 0}));
}

TEST(Haven, PlantsRootedInANeighbourWriteIntoTheChunk) {
  // Find a spore plant and check its cap in every chunk it reaches.
  const WorldGen gen = build_world_gen(1337, 56.0f, 0, 240.0f);
  int checked = 0;
  for (int z = -40; z <= 40 && checked < 3; ++z)
    for (int x = -40; x <= 40 && checked < 3; ++x) {
      const float cx = x + 0.5f, cz = z + 0.5f;
      const float r = std::hypot(cx, cz);
      const float u = unit_float(lattice_hash(1337u ^ 0xF00Du, x, 0, z));
      if (!(u < 0.018f) || r < 14.0f || r > 0.8f * haven_edge(gen, cx, cz) || !haven_moist(gen, cx, cz)) continue;
      const int ground = static_cast<int>(std::floor(haven_height(gen, cx, cz)));
      const std::uint32_t v = lattice_hash(1337u ^ 0xBEEFu, x, 1, z);
      const int cap = ground + 4 + static_cast<int>(v & 3u);
      // The cap's corner one block diagonally away, possibly in another chunk.
      EXPECT_EQ(block_in(gen, {x + 1, cap, z + 1}), block::kGlowcap);
      EXPECT_EQ(block_in(gen, {x - 1, cap, z - 1}), block::kGlowcap);
      EXPECT_EQ(block_in(gen, {x, cap + 1, z}), block::kGlowcap);
      EXPECT_EQ(block_in(gen, {x, ground + 1, z}), block::kSporeStalk);
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

TEST(Determinism, TheSameChunkOnManyThreadsIsIdentical) {
  const WorldGen gen = build_world_gen(1337, 56.0f, 64, 240.0f);
  const ChunkCoord c{-1, -1, 0};
  const BlockArrayPtr reference = generate_chunk(gen, c);
  ASSERT_TRUE(reference);
  std::vector<BlockArrayPtr> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = generate_chunk(gen, c); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *reference);
  }
}

}  // namespace
}  // namespace zem_voxel
