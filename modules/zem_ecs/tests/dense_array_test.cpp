#include "zem_ecs/dense_array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zem_ecs {
namespace {

// Appending many values keeps each one, whether the array grows by byte
// copies (ints) or by moving its elements (strings), and grows by doubling:
// a few dozen reallocations at most, not one per value.
TEST(DenseArray, GrowthKeepsEveryValueAndDoubles) {
  constexpr std::size_t kCount = 100'000;
  DenseArray<std::uint64_t> numbers;
  DenseArray<std::string> texts;
  int number_growths = 0, text_growths = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t before = numbers.capacity();
    numbers.push_back(i * 3);
    number_growths += numbers.capacity() != before;
    const std::size_t text_before = texts.capacity();
    texts.push_back("value " + std::to_string(i));
    text_growths += texts.capacity() != text_before;
  }
  ASSERT_EQ(numbers.size(), kCount);
  ASSERT_EQ(texts.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(numbers[i], i * 3) << i;
    ASSERT_EQ(texts[i], "value " + std::to_string(i)) << i;
  }
  EXPECT_LE(number_growths, 20);
  EXPECT_LE(text_growths, 20);
}

// Values are destroyed exactly when they leave: on pop_back, on move
// assignment over a filled array, and with the array.
TEST(DenseArray, ValuesAreDestroyedWhenTheyLeave) {
  std::vector<std::weak_ptr<int>> watch;
  auto array = std::make_unique<DenseArray<std::shared_ptr<int>>>();
  for (int i = 0; i < 40; ++i) {  // past two growths
    auto value = std::make_shared<int>(i);
    watch.push_back(value);
    array->push_back(std::move(value));
  }
  array->pop_back();
  EXPECT_TRUE(watch[39].expired());
  EXPECT_FALSE(watch[38].expired());
  EXPECT_EQ(*array->back(), 38);

  DenseArray<std::shared_ptr<int>> other;
  auto kept = std::make_shared<int>(-1);
  other.push_back(kept);
  std::weak_ptr<int> replaced = kept;
  kept.reset();
  other = std::move(*array);
  EXPECT_TRUE(replaced.expired());
  EXPECT_TRUE(array->empty());
  ASSERT_EQ(other.size(), 39u);
  EXPECT_EQ(*other[0], 0);
  array.reset();
  EXPECT_FALSE(watch[0].expired());
  other = DenseArray<std::shared_ptr<int>>();
  for (int i = 0; i < 39; ++i) EXPECT_TRUE(watch[i].expired()) << i;
}

// A value whose move may throw is copied when the array grows; a copy that
// fails leaves the array exactly as it was, and a value that cannot even be
// made leaves nothing behind.
struct Fragile {
  std::shared_ptr<int> copies_left;
  int value = 0;
  Fragile(std::shared_ptr<int> budget, int v) : copies_left(std::move(budget)), value(v) {}
  Fragile(const Fragile& other) : copies_left(other.copies_left), value(other.value) {
    if ((*copies_left)-- == 0) throw std::runtime_error("copy refused");
  }
  Fragile(Fragile&& other) : Fragile(static_cast<const Fragile&>(other)) {}  // may throw: not noexcept
};

TEST(DenseArray, FailedGrowthLeavesTheArrayAsItWas) {
  auto budget = std::make_shared<int>(1'000);
  DenseArray<Fragile> array;
  int filled = 0;
  do {  // up to the first capacity exactly
    array.push_back(Fragile(budget, filled++));
  } while (array.size() < array.capacity());
  const std::size_t capacity = array.capacity();
  *budget = 5;  // the growth fails part way through copying the old values
  EXPECT_THROW(array.push_back(Fragile(std::make_shared<int>(1), 99)), std::runtime_error);
  EXPECT_EQ(array.size(), capacity);
  EXPECT_EQ(array.capacity(), capacity);
  for (int i = 0; i < filled; ++i) EXPECT_EQ(array[static_cast<std::size_t>(i)].value, i);

  *budget = 1'000;
  array.push_back(Fragile(budget, filled));
  EXPECT_EQ(array.size(), capacity + 1);
  EXPECT_EQ(array.back().value, filled);
}

// Byte-copied arrays take runs of values at once: appended across growths
// in pieces of every size, kept in order; room reserved is never given back;
// a copy holds the same values and room and changes independently.
TEST(DenseArray, RunsAppendedReservedAndCopied) {
  std::vector<std::uint32_t> source(5'000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint32_t>(i * 7);
  DenseArray<std::uint32_t> array;
  array.append(source.data(), 0);
  EXPECT_EQ(array.capacity(), 0u);
  std::size_t taken = 0;
  for (std::size_t piece = 1; taken < source.size(); ++piece) {
    const std::size_t n = std::min(piece * piece, source.size() - taken);
    array.append(source.data() + taken, n);
    taken += n;
    ASSERT_EQ(array.size(), taken);
  }
  EXPECT_EQ(std::vector<std::uint32_t>(array.begin(), array.end()), source);

  array.reserve(20'000);
  EXPECT_EQ(array.capacity(), 20'000u);
  array.reserve(10);
  EXPECT_EQ(array.capacity(), 20'000u);
  EXPECT_EQ(std::vector<std::uint32_t>(array.begin(), array.end()), source);

  DenseArray<std::uint32_t> copy = array.copy();
  EXPECT_EQ(copy.capacity(), array.capacity());
  EXPECT_NE(copy.data(), array.data());
  copy[0] = 1;
  copy.push_back(2);
  EXPECT_EQ(array[0], 0u);
  EXPECT_EQ(array.size(), source.size());
  EXPECT_EQ(DenseArray<std::uint32_t>().copy().size(), 0u);
}

// Over-aligned values keep their alignment through growth.
TEST(DenseArray, OverAlignedValuesStayAligned) {
  struct alignas(64) Wide {
    float lanes[16] = {};
  };
  DenseArray<Wide> array;
  for (int i = 0; i < 100; ++i) {
    Wide w;
    w.lanes[3] = float(i);
    array.push_back(w);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 64, 0u) << i;
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(array[static_cast<std::size_t>(i)].lanes[3], float(i));
}

// Arrays past the size where a block gets a mapping of its own: the values
// written while the block was small, and every later one, survive the move
// into the mapping and each growth of it; copies and moves between small and
// large arrays keep their values, and each array frees its own block.
TEST(DenseArray, LargeArraysKeepTheirValuesThroughMappingAndCopies) {
  constexpr std::size_t kCount = 3 * detail::kMappedBytes / sizeof(std::uint32_t);
  DenseArray<std::uint32_t> large;
  for (std::size_t i = 0; i < kCount; ++i) large.push_back(static_cast<std::uint32_t>(i ^ 0x5a5a));
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(large[i], static_cast<std::uint32_t>(i ^ 0x5a5a)) << i;

  DenseArray<std::uint32_t> copy = large.copy();
  copy[0] = 7;
  copy.push_back(8);
  EXPECT_EQ(large[0], 0x5a5au);
  EXPECT_EQ(large.size(), kCount);
  EXPECT_EQ(copy.size(), kCount + 1);
  EXPECT_EQ(copy[kCount - 1], large[kCount - 1]);

  DenseArray<std::uint32_t> small;
  small.push_back(1);
  small = std::move(copy);  // the small block goes, the mapping moves over
  EXPECT_EQ(small.size(), kCount + 1);
  EXPECT_EQ(small.back(), 8u);
  EXPECT_TRUE(copy.empty());
  copy.push_back(3);  // a moved-from array starts again from nothing
  EXPECT_EQ(copy[0], 3u);
  large = std::move(copy);  // and the mapping goes
  EXPECT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0], 3u);
}

// Room that cannot be had (more than the address space) for an array whose
// block is already a mapping is refused with bad_alloc and leaves the array
// as it was.
TEST(DenseArray, RefusedRoomLeavesAMappedArrayAsItWas) {
  constexpr std::size_t kImpossible = (std::size_t{1} << 50) / sizeof(std::uint64_t);
  const std::size_t count = 2 * detail::kMappedBytes / sizeof(std::uint64_t);
  DenseArray<std::uint64_t> array;
  for (std::size_t i = 0; i < count; ++i) array.push_back(i * 5);
  const std::size_t capacity = array.capacity();
  const std::uint64_t* data = array.data();
  EXPECT_THROW(array.reserve(kImpossible), std::bad_alloc);
  EXPECT_EQ(array.capacity(), capacity);
  EXPECT_EQ(array.data(), data);
  ASSERT_EQ(array.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(array[i], i * 5) << i;
  array.push_back(1);
  EXPECT_EQ(array.back(), 1u);
}

// Heap records that only a mapped array points at are still reachable for
// the leak checker, so it reports none of them while the array holds them.
TEST(DenseArray, LeakCheckerSeesPointersInMappedArrays) {
#if defined(__SANITIZE_ADDRESS__)
  DenseArray<int*> pointers;
  for (int i = 0; i < 2 * static_cast<int>(detail::kMappedBytes / sizeof(int*)); ++i) pointers.push_back(new int(i));
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  for (int* p : pointers) delete p;
#else
  GTEST_SKIP() << "needs the leak checker of the asan build";
#endif
}

// The mapping of an array that ended is handed to the next array that grows
// past the size where blocks are mapped, with all its room (whole values
// only, for a value size that does not divide it); the values written into
// it are the new array's own, and it grows on from there. Once the kept
// mappings are handed back, the next array starts a mapping of its own at
// the size it asked for.
TEST(DenseArray, EndedMappingsServeTheNextLargeArrays) {
  struct Twelve {
    std::uint32_t a, b, c;
  };
  static_assert(sizeof(Twelve) == 12);
  constexpr std::size_t kFirstMapped = detail::kMappedBytes / sizeof(std::uint32_t);
  zem::release_spare_blocks();
  const void* ended = nullptr;
  std::size_t ended_room = 0;
  {
    DenseArray<std::uint32_t> first;
    for (std::size_t i = 0; i < 3 * kFirstMapped; ++i) first.push_back(static_cast<std::uint32_t>(i));
    ended = first.data();
    ended_room = first.capacity() * sizeof(std::uint32_t);
  }

  DenseArray<Twelve> second;
  std::size_t count = 0;
  while (second.capacity() * sizeof(Twelve) < detail::kMappedBytes) {
    second.push_back({std::uint32_t(count), std::uint32_t(count * 2), std::uint32_t(count * 3)});
    ++count;
  }
  EXPECT_EQ(static_cast<const void*>(second.data()), ended);
  EXPECT_EQ(second.capacity(), ended_room / sizeof(Twelve));
  const std::size_t total = 2 * second.capacity();  // past the kept room: grown again
  for (; count < total; ++count)
    second.push_back({std::uint32_t(count), std::uint32_t(count * 2), std::uint32_t(count * 3)});
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_EQ(second[i].a, std::uint32_t(i)) << i;
    ASSERT_EQ(second[i].c, std::uint32_t(i * 3)) << i;
  }

  {
    DenseArray<std::uint32_t> third;
    for (std::size_t i = 0; i < 3 * kFirstMapped; ++i) third.push_back(static_cast<std::uint32_t>(i));
  }
  zem::release_spare_blocks();
  DenseArray<std::uint32_t> fourth;
  for (std::size_t i = 0; i <= kFirstMapped / 2; ++i) fourth.push_back(static_cast<std::uint32_t>(i));
  EXPECT_EQ(fourth.capacity(), kFirstMapped);
  EXPECT_EQ(fourth[kFirstMapped / 2], kFirstMapped / 2);
}

}  // namespace
}  // namespace zem_ecs
