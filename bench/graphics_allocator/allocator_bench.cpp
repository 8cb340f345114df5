// The GPU memory sub-allocator's placement and release cost, over a stand-in
// device (no real memory), with a churn of mixed sizes like a level load.
#include <benchmark/benchmark.h>

#include <random>

#include "zem_graphics/allocator.hpp"

namespace {

using namespace zem_graphics;

std::uintptr_t next_handle = 1;
VkResult VKAPI_CALL fake_allocate(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                  VkDeviceMemory* out) {
  *out = reinterpret_cast<VkDeviceMemory>(next_handle++);
  return VK_SUCCESS;
}
void VKAPI_CALL fake_free(VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {}
VkResult VKAPI_CALL fake_map(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void**) {
  return VK_ERROR_MEMORY_MAP_FAILED;
}
void VKAPI_CALL fake_unmap(VkDevice, VkDeviceMemory) {}

GpuAllocator make_allocator() {
  AllocatorSettings s;
  s.memory_properties.memoryTypeCount = 1;
  s.memory_properties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  s.memory_properties.memoryHeapCount = 1;
  s.memory_properties.memoryHeaps[0] = {VkDeviceSize{16} << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  s.report_leaks = false;
  return GpuAllocator({reinterpret_cast<VkDevice>(std::uintptr_t{1}), fake_allocate, fake_free, fake_map, fake_unmap},
                      s);
}

// Keeps `live` pieces (64 B to 1 MiB, 256-byte aligned) and replaces a random
// one per iteration: one free and one allocation per iteration.
void BM_ReplaceOnePiece(benchmark::State& state) {
  GpuAllocator allocator = make_allocator();
  std::mt19937 rng(7);
  std::uniform_int_distribution<VkDeviceSize> size(64, 1 << 20);
  auto request = [&] { return AllocationRequest{"piece", {size(rng), 256, 1}, MemoryLocation::GpuOnly, true, false}; };
  std::vector<GpuAllocation> pieces;
  for (int i = 0; i < state.range(0); ++i) pieces.push_back(*allocator.allocate(request()));
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (auto _ : state) {
    auto& piece = pieces[pick(rng)];
    (void)allocator.free(piece);
    piece = *allocator.allocate(request());
  }
  state.counters["blocks"] = static_cast<double>(allocator.memory_object_count());
  for (auto& p : pieces) (void)allocator.free(p);
}
BENCHMARK(BM_ReplaceOnePiece)->Arg(100)->Arg(1000)->Arg(5000);

}  // namespace
