// zem's GPU memory sub-allocator: large memory blocks per Vulkan memory type,
// carved into pieces for buffers and images, with a report of pieces never
// given back. One allocator is shared by reference (SharedAllocator) and every
// call is made under its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// Where an allocation must live.
enum class MemoryLocation {
  GpuOnly,   // device-local, never mapped
  CpuToGpu,  // host-visible and coherent, mapped; the CPU writes
  GpuToCpu,  // host-visible and coherent, mapped; the CPU reads
};

// One piece of GPU memory. Owned by the buffer or image it backs.
struct GpuAllocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void* mapped = nullptr;  // start of this piece when host-visible, else null
  std::string name;
  // Bookkeeping of the allocator that made it.
  std::uint64_t id = 0;
  std::uint32_t pool = 0;
  bool dedicated = false;
};

struct AllocationRequest {
  std::string name;
  VkMemoryRequirements requirements{};
  MemoryLocation location = MemoryLocation::GpuOnly;
  bool linear = true;      // buffers and linear images; kept apart from optimal images
  bool dedicated = false;  // a memory object of its own
};

// The device calls the allocator makes; plain function pointers so that tests
// can stand in for a device.
struct AllocatorDevice {
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkAllocateMemory allocate_memory = nullptr;
  PFN_vkFreeMemory free_memory = nullptr;
  PFN_vkMapMemory map_memory = nullptr;
  PFN_vkUnmapMemory unmap_memory = nullptr;
};

struct AllocatorSettings {
  VkPhysicalDeviceMemoryProperties memory_properties{};
  bool buffer_device_address = false;
  VkDeviceSize device_block_size = 256ull << 20;
  VkDeviceSize host_block_size = 64ull << 20;
  bool report_leaks = true;
};

// A live allocation as the leak report shows it.
struct LiveAllocation {
  std::string name;
  VkDeviceSize size = 0;
};

class GpuAllocator {
public:
  GpuAllocator(AllocatorDevice device, AllocatorSettings settings);
  ~GpuAllocator();
  GpuAllocator(const GpuAllocator&) = delete;
  GpuAllocator& operator=(const GpuAllocator&) = delete;

  // Memory for the request, from a block of a fitting memory type.
  zem::Result<GpuAllocation> allocate(const AllocationRequest& request);
  // Gives a piece back; the record is emptied. Unknown pieces are an error.
  zem::Result<void> free(GpuAllocation& allocation);

  // Allocations not yet freed, oldest first.
  std::vector<LiveAllocation> live_allocations() const;
  // Number of Vulkan memory objects held (blocks and dedicated pieces).
  std::size_t memory_object_count() const;

  // The device is about to be destroyed while the allocator is still shared:
  // from now on nothing touches Vulkan; later frees only drop the records.
  void detach_device();
  bool detached() const { return detached_; }

  // The memory type an allocation of this kind would use, or none.
  std::optional<std::uint32_t> choose_memory_type(std::uint32_t type_bits, MemoryLocation location) const;

private:
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::byte* mapped = nullptr;
    std::map<VkDeviceSize, VkDeviceSize> free_ranges;  // offset -> length
    std::uint32_t live = 0;
  };
  struct Pool {
    std::uint32_t memory_type = 0;
    bool linear = true;
    std::vector<std::unique_ptr<Block>> blocks;
  };
  struct Dedicated {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    bool mapped = false;
  };
  struct Live {
    std::string name;
    VkDeviceSize size = 0;
  };

  bool host_visible(std::uint32_t memory_type) const;
  VkDeviceSize block_size_for(std::uint32_t memory_type) const;
  zem::Result<VkDeviceMemory> allocate_memory(std::uint32_t memory_type, VkDeviceSize size);
  zem::Result<std::byte*> map(VkDeviceMemory memory);
  void release_memory(VkDeviceMemory memory, bool mapped);
  std::uint32_t pool_index(std::uint32_t memory_type, bool linear);

  AllocatorDevice device_;
  AllocatorSettings settings_;
  std::vector<Pool> pools_;
  std::map<std::uint64_t, Dedicated> dedicated_;
  std::map<std::uint64_t, Live> live_;
  std::uint64_t next_id_ = 1;
  bool detached_ = false;
};

// The allocator in one heap cell with its lock, shared by reference between
// Gfx and the GUI renderers. Hold `mutex` for each allocate or free call.
struct SharedAllocator {
  SharedAllocator(AllocatorDevice device, AllocatorSettings settings) : allocator(device, std::move(settings)) {}
  std::mutex mutex;
  GpuAllocator allocator;
};

}  // namespace zem_graphics
