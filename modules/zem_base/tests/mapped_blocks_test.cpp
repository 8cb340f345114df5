#include "zem_base/mapped_blocks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Every page of a block can be written and read back.
void fill(void* block, std::size_t bytes, unsigned char seed) { std::memset(block, seed, bytes); }
bool holds(const void* block, std::size_t bytes, unsigned char seed) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < bytes; i += 997)
    if (p[i] != seed) return false;
  return p[bytes - 1] == seed;
}

class MappedBlocks : public testing::Test {
protected:
  void SetUp() override { zem::release_spare_blocks(); }
  void TearDown() override { zem::release_spare_blocks(); }
};

// A block holds at least what was asked, in whole units that fill its pages
// but for less than one unit; a unit that does not divide the pages leaves
// the room at whole units.
TEST_F(MappedBlocks, AllocationGivesWholeUnitsOfAtLeastTheRoomAsked) {
  struct Case {
    std::size_t asked, unit;
  };
  for (const Case c : {Case{1, 1}, Case{kPage, 8}, Case{3 * kPage + 5, 12}, Case{10 * kPage, 3 * kPage + 1}}) {
    std::size_t bytes = c.asked;
    void* block = zem::map_block(bytes, c.unit);
    ASSERT_NE(block, nullptr) << c.asked;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPage, 0u) << c.asked;
    EXPECT_GE(bytes, c.asked) << c.asked;
    EXPECT_EQ(bytes % c.unit, 0u) << c.asked;
    EXPECT_LT(zem::whole_pages(bytes) - bytes, c.unit) << c.asked;
    fill(block, bytes, 0x3c);
    EXPECT_TRUE(holds(block, bytes, 0x3c)) << c.asked;
    zem::unmap_block(block, bytes);
  }
  std::size_t zero_unit = kPage;
  EXPECT_EQ(zem::map_block(zero_unit, 0), nullptr);
}

// Growing keeps what was written and gives the room asked; room past the
// address space is refused and leaves the block as it was.
TEST_F(MappedBlocks, GrowthKeepsTheContentsAndRefusalLeavesTheBlock) {
  std::size_t bytes = 4 * kPage;
  void* block = zem::map_block(bytes, 1);
  ASSERT_NE(block, nullptr);
  fill(block, bytes, 0x5a);
  void* grown = zem::remap_block(block, bytes, 64 * kPage);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, bytes, 0x5a));
  std::memset(static_cast<char*>(grown) + bytes, 0x11, 60 * kPage);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[64 * kPage - 1], 0x11);
  EXPECT_EQ(zem::remap_block(grown, 64 * kPage, std::size_t{1} << 60), nullptr);
  EXPECT_TRUE(holds(grown, bytes, 0x5a));
  zem::unmap_block(grown, 64 * kPage);
}

// An ended block is kept and served again to the next request it can hold,
// the largest first with all its room; releasing hands them all back, and a
// request larger than any kept block gets a new one.
TEST_F(MappedBlocks, EndedBlocksAreReusedLargestFirstUntilReleased) {
  std::size_t small = 8 * kPage, large = 32 * kPage;
  void* a = zem::map_block(small, 1);
  void* b = zem::map_block(large, 1);
  ASSERT_TRUE(a && b);
  zem::unmap_block(a, small);
  zem::unmap_block(b, large);
  EXPECT_EQ(zem::spare_blocks().count, 2u);
  EXPECT_EQ(zem::spare_blocks().bytes, 40 * kPage);

  std::size_t asked = 2 * kPage;
  void* again = zem::map_block(asked, 1);
  EXPECT_EQ(again, b);
  EXPECT_EQ(asked, 32 * kPage);  // all the kept room
  fill(again, asked, 0x77);
  EXPECT_TRUE(holds(again, asked, 0x77));
  std::size_t bigger = 64 * kPage;
  void* fresh = zem::map_block(bigger, 1);
  EXPECT_NE(fresh, a);
  EXPECT_EQ(zem::spare_blocks().count, 1u);
  std::size_t fits = 8 * kPage;
  EXPECT_EQ(zem::map_block(fits, 1), a);  // the one left still serves what it holds
  EXPECT_EQ(zem::spare_blocks().count, 0u);

  zem::unmap_block(a, fits);
  zem::release_spare_blocks();
  EXPECT_EQ(zem::spare_blocks().count, 0u);
  EXPECT_EQ(zem::spare_blocks().bytes, 0u);
  zem::unmap_block(again, asked);
  zem::unmap_block(fresh, bigger);
  EXPECT_EQ(zem::spare_blocks().count, 2u);
}

// Only so many blocks and bytes are kept; the rest go back at once.
TEST_F(MappedBlocks, KeepsAtMostItsCountAndBytes) {
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t i = 0; i < zem::kSpareBlockCount + 3; ++i) {
    std::size_t bytes = kPage;
    blocks.emplace_back(zem::map_block(bytes, 1), bytes);
  }
  for (auto [block, bytes] : blocks) zem::unmap_block(block, bytes);
  EXPECT_EQ(zem::spare_blocks().count, zem::kSpareBlockCount);

  zem::release_spare_blocks();
  std::size_t huge = zem::kSpareBlockBytes + kPage;
  void* block = zem::map_block(huge, 1);
  ASSERT_NE(block, nullptr);
  zem::unmap_block(block, huge);
  EXPECT_EQ(zem::spare_blocks().count, 0u);
}

// Threads taking, growing and ending blocks at once each keep their own
// contents, and no block is handed to two of them.
TEST_F(MappedBlocks, ConcurrentUseFromThreadsKeepsEachBlockItsOwn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const auto seed = static_cast<unsigned char>(t + 1);
      for (int r = 0; r < kRounds; ++r) {
        std::size_t bytes = kPage * static_cast<std::size_t>(1 + (r + t) % 5);
        void* block = zem::map_block(bytes, 1);
        if (!block) {
          ++failures[t];
          continue;
        }
        fill(block, bytes, seed);
        std::this_thread::yield();
        void* grown = zem::remap_block(block, bytes, 2 * bytes);
        if (!grown || !holds(grown, bytes, seed)) ++failures[t];
        if (r % 50 == 0) zem::release_spare_blocks();
        zem::unmap_block(grown ? grown : block, grown ? 2 * bytes : bytes);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_LE(zem::spare_blocks().count, zem::kSpareBlockCount);
  EXPECT_LE(zem::spare_blocks().bytes, zem::kSpareBlockBytes);
}

}  // namespace
