// The sub-allocator against a stand-in device that counts memory objects.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "zem_graphics/allocator.hpp"
#include "zem_graphics/testing/log_capture.hpp"

namespace zem_graphics {
namespace {

// A fake device: memory objects are heap buffers, tracked so that the tests
// see every allocation, mapping and release.
struct FakeMemory {
  // The state is static because Vulkan entry points are plain function pointers with no user
  // argument. Each handle maps to a vector standing for its memory; other insertions into the map
  // never move that storage, so pointers given out by map() hold until free() erases the entry.
  static inline std::map<VkDeviceMemory, std::vector<std::byte>> live;
  // Counts calls of free(), even for a handle that is not in the map, since erasing a missing key
  // does nothing.
  static inline int frees = 0;
  static inline int allocations = 0;
  // A one-shot switch: allocate() clears it before it returns the error, so the call after the
  // failing one succeeds again.
  static inline bool fail_next = false;

  static VkResult VKAPI_CALL allocate(VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                                      VkDeviceMemory* out) {
    // The failing path leaves before the counter, the map and `out` are touched, as if no memory
    // object had ever existed.
    if (fail_next) {
      fail_next = false;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    ++allocations;
    // The counter has already been raised, so the first handle after SetUp is 0x1001. Handles are
    // never null and never repeat within a test, so a freed handle cannot be mistaken for a newer
    // one.
    auto* handle = reinterpret_cast<VkDeviceMemory>(static_cast<std::uintptr_t>(0x1000 + allocations));
    *out = handle;
    // At most 1 MiB of host memory backs an object, whatever size was asked for. The 2 MiB request
    // of the large-allocation test therefore has a backing of only half its size, which is enough
    // because nothing writes to it.
    live[handle].resize(static_cast<std::size_t>(std::min<VkDeviceSize>(info->allocationSize, 1 << 20)));
    return VK_SUCCESS;
  }
  static void VKAPI_CALL free(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
    ++frees;
    live.erase(memory);
  }
  // The offset and size arguments are ignored and the start of the whole object is returned. A
  // freed or unknown handle makes at() throw instead of yielding a stray pointer.
  static VkResult VKAPI_CALL map(VkDevice, VkDeviceMemory memory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags,
                                 void** data) {
    *data = live.at(memory).data();
    return VK_SUCCESS;
  }
  // Nothing to undo: map() hands out the vector's own storage.
  static void VKAPI_CALL unmap(VkDevice, VkDeviceMemory) {}
};

class AllocatorTest : public ::testing::Test {
protected:
  // The fake's static state outlives each test, so it is cleared here, before the test body makes
  // its allocator. Counts such as `frees` then start at zero, whatever the previous test left
  // behind.
  void SetUp() override {
    FakeMemory::live.clear();
    FakeMemory::frees = 0;
    FakeMemory::allocations = 0;
    FakeMemory::fail_next = false;
  }
  // Type 0: device-local only; type 1: host-visible and coherent; type 2:
  // host-visible, coherent and cached.
  std::unique_ptr<GpuAllocator> make(VkDeviceSize device_block = 1 << 20, VkDeviceSize host_block = 1 << 16) {
    AllocatorSettings s;
    auto& p = s.memory_properties;
    p.memoryTypeCount = 3;
    // The index in this table is what choose_memory_type returns, and bit i of a request's type
    // mask stands for entry i. Reordering the entries changes the numbers expected by
    // MemoryTypeFollowsLocation.
    p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    p.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    p.memoryTypes[2] = {
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
        1};
    p.memoryHeapCount = 2;
    // Each heap is 4 GiB. The cast must come before the shift, because shifting a 32-bit int by 32
    // is undefined.
    p.memoryHeaps[0] = {VkDeviceSize{1} << 32, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryHeaps[1] = {VkDeviceSize{1} << 32, 0};
    s.device_block_size = device_block;
    s.host_block_size = host_block;
    // The device handle is only a non-null number. The fakes ignore that argument, so it is never
    // dereferenced.
    AllocatorDevice d{reinterpret_cast<VkDevice>(std::uintptr_t{1}), FakeMemory::allocate, FakeMemory::free,
                      FakeMemory::map, FakeMemory::unmap};
    return std::make_unique<GpuAllocator>(d, s);
  }
  static AllocationRequest request(const char* name, VkDeviceSize size, VkDeviceSize alignment, MemoryLocation location,
                                   bool linear = true, bool dedicated = false) {
    // The mask 0b111 admits all three memory types, so the location alone decides which one is
    // used.
    return {name, {size, alignment, 0b111}, location, linear, dedicated};
  }
};

// With every type admitted each location gets its own type, readback the cached one. Without type
// 0, GpuOnly falls back to type 1, but CpuToGpu with only type 0 has no answer, since that type
// cannot be mapped. The allocation that fails for this reason must quote the request's name.
TEST_F(AllocatorTest, MemoryTypeFollowsLocation) {
  auto a = make();
  EXPECT_EQ(a->choose_memory_type(0b111, MemoryLocation::GpuOnly), 0u);
  EXPECT_EQ(a->choose_memory_type(0b111, MemoryLocation::CpuToGpu), 1u);
  EXPECT_EQ(a->choose_memory_type(0b111, MemoryLocation::GpuToCpu), 2u);
  EXPECT_EQ(a->choose_memory_type(0b110, MemoryLocation::GpuOnly), 1u);
  EXPECT_EQ(a->choose_memory_type(0b001, MemoryLocation::CpuToGpu), std::nullopt);
  auto failed = a->allocate({"x", {64, 4, 0b001}, MemoryLocation::CpuToGpu, true, false});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("\"x\""), std::string::npos);
}

TEST_F(AllocatorTest, PiecesShareBlocksAlignedAndDisjoint) {
  auto a = make();
  std::vector<GpuAllocation> pieces;
  // The sizes run from 100 to 119 bytes, so at an alignment of 256 the twenty pieces need about 20
  // * 256 = 5120 bytes. That is far below the 1 MiB block, hence the single memory object expected
  // afterwards.
  for (int i = 0; i < 20; ++i) {
    auto r = a->allocate(request("piece", 100 + i, 256, MemoryLocation::GpuOnly));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->offset % 256, 0u);
    EXPECT_EQ(r->mapped, nullptr);  // device-local pieces are never mapped
    pieces.push_back(*r);
  }
  EXPECT_EQ(a->memory_object_count(), 1u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      // Ranges are half-open: a piece that ends at 256 and one that starts at 256 are apart.
      bool apart = pieces[i].offset + pieces[i].size <= pieces[j].offset ||
                   pieces[j].offset + pieces[j].size <= pieces[i].offset;
      EXPECT_TRUE(apart) << i << " and " << j << " overlap";
    }
  }
  for (auto& p : pieces) ASSERT_TRUE(a->free(p));
  EXPECT_TRUE(a->live_allocations().empty());
}

TEST_F(AllocatorTest, FreedRangesMergeAndAreReused) {
  auto a = make();
  // Each piece is 262144 bytes, a quarter of the 1 MiB block, so a quarter stays free behind z.
  // Once x and y are freed, the 524288 bytes of `big` fit neither in that tail nor in either freed
  // quarter alone.
  auto x = a->allocate(request("x", 1 << 18, 1, MemoryLocation::GpuOnly));
  auto y = a->allocate(request("y", 1 << 18, 1, MemoryLocation::GpuOnly));
  auto z = a->allocate(request("z", 1 << 18, 1, MemoryLocation::GpuOnly));
  ASSERT_TRUE(x && y && z);
  ASSERT_TRUE(a->free(*x));
  ASSERT_TRUE(a->free(*y));
  // Only a merged range of x and y holds half a block.
  auto big = a->allocate(request("big", 1 << 19, 1, MemoryLocation::GpuOnly));
  ASSERT_TRUE(big);
  // Offset 0 shows that the space of x was used again, and the object count below shows that no
  // second block was taken to satisfy the request.
  EXPECT_EQ(big->offset, 0u);
  EXPECT_EQ(a->memory_object_count(), 1u);
  ASSERT_TRUE(a->free(*big));
  ASSERT_TRUE(a->free(*z));
}

TEST_F(AllocatorTest, HostVisiblePiecesAreMappedAtTheirOffset) {
  auto a = make();
  auto first = a->allocate(request("upload 1", 1000, 64, MemoryLocation::CpuToGpu));
  auto second = a->allocate(request("upload 2", 1000, 64, MemoryLocation::CpuToGpu));
  ASSERT_TRUE(first && second);
  // Both checks below measure from one base pointer, which is meaningful only if the two pieces
  // lie in the same memory object.
  ASSERT_EQ(first->memory, second->memory);
  // The fake maps every object at the start of its vector, so a piece's mapped pointer has to be
  // this base plus the piece's offset.
  auto* base = FakeMemory::live.at(first->memory).data();
  EXPECT_EQ(static_cast<std::byte*>(first->mapped), base + first->offset);
  EXPECT_EQ(static_cast<std::byte*>(second->mapped), base + second->offset);
  ASSERT_TRUE(a->free(*first));
  ASSERT_TRUE(a->free(*second));
}

TEST_F(AllocatorTest, LargeAndDedicatedRequestsGetTheirOwnMemory) {
  auto a = make(1 << 20, 1 << 16);
  // 2 << 20 is twice the device block size, so no block could hold it. The 256-byte request would
  // fit easily and gets its own memory only because of its dedicated flag.
  auto big = a->allocate(request("too big for a block", 2 << 20, 1, MemoryLocation::GpuOnly));
  auto own = a->allocate(request("scratch", 256, 1, MemoryLocation::GpuOnly, true, true));
  ASSERT_TRUE(big && own);
  EXPECT_TRUE(big->dedicated);
  EXPECT_TRUE(own->dedicated);
  EXPECT_EQ(a->memory_object_count(), 2u);
  ASSERT_TRUE(a->free(*big));
  ASSERT_TRUE(a->free(*own));
  // Dedicated memory goes back to the device as soon as its piece is freed, while the allocator is
  // still alive; the fake's counter confirms one release for each piece.
  EXPECT_EQ(a->memory_object_count(), 0u);
  EXPECT_EQ(FakeMemory::frees, 2);
}

// Vulkan's bufferImageGranularity restricts how close linear and optimally tiled resources may lie
// in one memory object. Two 64-byte pieces would share a block if only size counted, so different
// handles prove that the kinds are kept apart.
TEST_F(AllocatorTest, LinearAndOptimalResourcesUseSeparateBlocks) {
  auto a = make();
  auto buffer = a->allocate(request("buffer", 64, 16, MemoryLocation::GpuOnly, true));
  auto image = a->allocate(request("image", 64, 16, MemoryLocation::GpuOnly, false));
  ASSERT_TRUE(buffer && image);
  EXPECT_NE(buffer->memory, image->memory);
  ASSERT_TRUE(a->free(*buffer));
  ASSERT_TRUE(a->free(*image));
}

TEST_F(AllocatorTest, FailuresAndDoubleFrees) {
  auto a = make();
  FakeMemory::fail_next = true;
  auto failed = a->allocate(request("x", 64, 1, MemoryLocation::GpuOnly));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "A device memory allocation has failed");
  EXPECT_TRUE(a->live_allocations().empty());
  // The fake's failure switch has been cleared by the first attempt, so the same request now
  // succeeds. This shows that a failed device allocation leaves the allocator usable.
  auto ok = a->allocate(request("x", 64, 1, MemoryLocation::GpuOnly));
  ASSERT_TRUE(ok);
  // The copy keeps the description of the piece as it was before the free, so the second call
  // presents a once valid piece and not an emptied one.
  GpuAllocation copy = *ok;
  ASSERT_TRUE(a->free(*ok));
  EXPECT_FALSE(a->free(copy));  // the same piece twice is refused
}

TEST_F(AllocatorTest, LeakReportNamesWhatWasNeverFreed) {
  // The capture has to exist before the allocator and outlive the inner scope, because the leak
  // warnings are written when the allocator is destroyed at the end of that scope.
  testing::LogCapture log({"zem_graphics"});
  {
    auto a = make();
    auto kept = a->allocate(request("frame uniforms", 1024, 1, MemoryLocation::CpuToGpu));
    auto freed = a->allocate(request("staging", 64, 1, MemoryLocation::CpuToGpu));
    ASSERT_TRUE(kept && freed);
    ASSERT_TRUE(a->free(*freed));
    ASSERT_EQ(a->live_allocations().size(), 1u);
    EXPECT_EQ(a->live_allocations()[0].name, "frame uniforms");
  }
  auto leaks = log.lines(spdlog::level::warn, "GPU memory leak");
  // One leaked piece gives two matching warnings. Only the first is checked for the name and size,
  // and the piece that was freed must not add a line.
  ASSERT_EQ(leaks.size(), 2u);
  EXPECT_NE(leaks[0].find("\"frame uniforms\" (1024 bytes)"), std::string::npos);
  EXPECT_TRUE(FakeMemory::live.empty());  // the blocks are released with the allocator
}

TEST_F(AllocatorTest, DetachedAllocatorNeverTouchesTheDevice) {
  auto a = make();
  auto piece = a->allocate(request("gui font", 4096, 1, MemoryLocation::GpuOnly));
  ASSERT_TRUE(piece);
  // Taken before detaching, so that the comparison at the end covers the late free as well as the
  // destruction of the allocator.
  const int frees_before = FakeMemory::frees;
  a->detach_device();
  // After detaching, a free still succeeds as bookkeeping, while a new allocation is refused
  // because there is no device left to serve it.
  EXPECT_TRUE(a->free(*piece));
  EXPECT_FALSE(a->allocate(request("late", 64, 1, MemoryLocation::GpuOnly)));
  // Destroying the allocator would normally release its block. Detached, it must leave the block
  // alone, so the fake's free counter does not move.
  a.reset();
  EXPECT_EQ(FakeMemory::frees, frees_before);
}

}  // namespace
}  // namespace zem_graphics
