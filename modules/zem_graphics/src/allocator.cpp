/*
 * Hands out Vulkan device memory. allocate picks a memory type, then either makes a memory object
 * of its own for the request or carves a range out of a shared block. Blocks sit in pools keyed by
 * memory type and by the linear flag, and each block maps free starts to free lengths. free looks
 * a piece up by id, merges its range back and returns surplus empty blocks. live_ tracks what
 * callers hold, for the leak report. After detach_device no Vulkan call is made and new requests
 * fail. There is no locking here, so callers must serialise their calls.
 */
#include "zem_graphics/allocator.hpp"

#include <algorithm>

#include "zem_base/log.hpp"

namespace zem_graphics {
namespace {

// Division rather than bit masking lets any alignment work, not just powers of two. Value 10 with
// alignment 4 gives 13 / 4 * 4 = 12, and 12 stays 12. Alignments 0 and 1 return early, which also
// avoids dividing by zero.
VkDeviceSize align_up(VkDeviceSize value, VkDeviceSize alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

const char* location_name(MemoryLocation location) {
  switch (location) {
    case MemoryLocation::GpuOnly:
      return "device-local";
    case MemoryLocation::CpuToGpu:
      return "CPU-to-GPU";
    case MemoryLocation::GpuToCpu:
      return "GPU-to-CPU";
  }
  return "unknown";
}

}  // namespace

GpuAllocator::GpuAllocator(AllocatorDevice device, AllocatorSettings settings)
    : device_(device), settings_(std::move(settings)) {}

GpuAllocator::~GpuAllocator() {
  if (settings_.report_leaks && !live_.empty()) {
    auto log = zem::log::target("zem_graphics");
    VkDeviceSize total = 0;
    for (const auto& [id, live] : live_) {
      log->warn("GPU memory leak: \"{}\" ({} bytes) was never freed", live.name, live.size);
      total += live.size;
    }
    log->warn("GPU memory leak: {} allocations, {} bytes", live_.size(), total);
  }
  // The leak report above still runs after a detach, but the device handle is dead by then, so
  // nothing is released through it.
  if (detached_) return;
  for (auto& [id, d] : dedicated_) release_memory(d.memory, d.mapped);
  for (auto& pool : pools_) {
    for (auto& block : pool.blocks) release_memory(block->memory, block->mapped != nullptr);
  }
}

bool GpuAllocator::host_visible(std::uint32_t memory_type) const {
  return (settings_.memory_properties.memoryTypes[memory_type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) !=
         0;
}

// Caps the configured size at a quarter of the heap, but never lets that cap fall below 1 MiB. A
// 256 MiB heap caps blocks at 64 MiB; a 2 MiB heap gives max(512 KiB, 1 MiB) = 1 MiB. allocate
// uses this both to choose the dedicated path and to size a new block, so the two uses must agree.
VkDeviceSize GpuAllocator::block_size_for(std::uint32_t memory_type) const {
  const auto& props = settings_.memory_properties;
  VkDeviceSize size = host_visible(memory_type) ? settings_.host_block_size : settings_.device_block_size;
  // A small heap (a PCI window, say) must not be taken whole by one block.
  VkDeviceSize heap = props.memoryHeaps[props.memoryTypes[memory_type].heapIndex].size;
  if (heap != 0) size = std::min(size, std::max<VkDeviceSize>(heap / 4, 1 << 20));
  return size;
}

// Scores each allowed type that has all required flags: 2 for the preferred flags, 1 for having
// none of the avoided ones. For GpuOnly, device-local memory without host access scores 3,
// device-local with it 2, neither 1, and host-visible non-local 0. An empty preferred or avoided
// mask always earns its points. Ties keep the lower index, as the comparison is strict.
std::optional<std::uint32_t> GpuAllocator::choose_memory_type(std::uint32_t type_bits, MemoryLocation location) const {
  VkMemoryPropertyFlags required = 0;
  VkMemoryPropertyFlags preferred = 0;
  VkMemoryPropertyFlags avoided = 0;
  switch (location) {
    case MemoryLocation::GpuOnly:
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      avoided = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      break;
    case MemoryLocation::CpuToGpu:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      avoided = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
    case MemoryLocation::GpuToCpu:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
  }
  const auto& props = settings_.memory_properties;
  std::optional<std::uint32_t> best;
  int best_score = -1;
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    if ((type_bits & (1u << i)) == 0) continue;
    VkMemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    int score = ((flags & preferred) == preferred ? 2 : 0) + ((flags & avoided) == 0 ? 1 : 0);
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

zem::Result<VkDeviceMemory> GpuAllocator::allocate_memory(std::uint32_t memory_type, VkDeviceSize size) {
  auto flags = vk_info<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  auto info = vk_info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.pNext = settings_.buffer_device_address ? &flags : nullptr;
  info.allocationSize = size;
  info.memoryTypeIndex = memory_type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (VkResult r = device_.allocate_memory(device_.device, &info, nullptr, &memory); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return memory;
}

// Maps the whole object once. Vulkan does not let a memory object be mapped again while it is
// mapped, so the pieces of a block share this one pointer plus their offset.
zem::Result<std::byte*> GpuAllocator::map(VkDeviceMemory memory) {
  void* data = nullptr;
  if (VkResult r = device_.map_memory(device_.device, memory, 0, VK_WHOLE_SIZE, 0, &data); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return static_cast<std::byte*>(data);
}

void GpuAllocator::release_memory(VkDeviceMemory memory, bool mapped) {
  if (mapped) device_.unmap_memory(device_.device, memory);
  device_.free_memory(device_.device, memory, nullptr);
}

// Allocations keep the returned index, so pools must not be removed or reordered while pieces are
// live. Keeping linear and non-linear resources in separate pools keeps them out of the same
// block, where bufferImageGranularity would otherwise apply.
std::uint32_t GpuAllocator::pool_index(std::uint32_t memory_type, bool linear) {
  for (std::uint32_t i = 0; i < pools_.size(); ++i) {
    if (pools_[i].memory_type == memory_type && pools_[i].linear == linear) return i;
  }
  pools_.push_back(Pool{memory_type, linear, {}});
  return static_cast<std::uint32_t>(pools_.size() - 1);
}

zem::Result<GpuAllocation> GpuAllocator::allocate(const AllocationRequest& request) {
  if (detached_) return zem::fail("the GPU allocator's device has been destroyed");
  const VkMemoryRequirements& req = request.requirements;
  auto memory_type = choose_memory_type(req.memoryTypeBits, request.location);
  if (!memory_type) {
    return zem::fail("no {} memory type fits \"{}\" (type bits {:#x})", location_name(request.location), request.name,
                     req.memoryTypeBits);
  }
  const bool want_mapping = request.location != MemoryLocation::GpuOnly;
  const bool visible = host_visible(*memory_type);
  // Vulkan refuses zero-byte memory, and a zero-length piece would share its offset with a
  // neighbour, so the least size is one byte.
  const VkDeviceSize size = std::max<VkDeviceSize>(req.size, 1);

  GpuAllocation out;
  out.name = request.name;
  out.id = next_id_++;

  if (request.dedicated || size > block_size_for(*memory_type)) {
    auto memory = allocate_memory(*memory_type, size);
    if (!memory) return zem::fail(std::move(memory));
    std::byte* mapped = nullptr;
    if (visible) {
      auto m = map(*memory);
      if (!m) {
        release_memory(*memory, false);
        return zem::fail(std::move(m));
      }
      mapped = *m;
    }
    dedicated_[out.id] = Dedicated{*memory, mapped != nullptr};
    out.memory = *memory;
    out.size = size;
    // GpuOnly requests get a null pointer even when the chosen type is host-visible; the flag in
    // dedicated_ still records that an unmap is due.
    out.mapped = want_mapping ? mapped : nullptr;
    out.dedicated = true;
    live_[out.id] = Live{out.name, size};
    return out;
  }

  const std::uint32_t pool_id = pool_index(*memory_type, request.linear);
  Pool& pool = pools_[pool_id];
  // First fit by ascending start. The range splits into padding before the piece, the piece, and
  // the rest after it; both leftovers go back as free ranges. With 10..110 free, alignment 16 and
  // size 32, the piece sits at 16, leaving 10..16 and 48..110.
  auto place = [&](Block& block) -> std::optional<VkDeviceSize> {
    for (auto it = block.free_ranges.begin(); it != block.free_ranges.end(); ++it) {
      auto [start, length] = *it;
      VkDeviceSize offset = align_up(start, req.alignment);
      if (offset + size > start + length) continue;
      block.free_ranges.erase(it);
      if (offset > start) block.free_ranges[start] = offset - start;
      if (offset + size < start + length) block.free_ranges[offset + size] = start + length - offset - size;
      return offset;
    }
    return std::nullopt;
  };

  Block* chosen = nullptr;
  std::optional<VkDeviceSize> offset;
  for (auto& block : pool.blocks) {
    if ((offset = place(*block))) {
      chosen = block.get();
      break;
    }
  }
  if (!chosen) {
    const VkDeviceSize block_size = block_size_for(*memory_type);
    auto memory = allocate_memory(*memory_type, block_size);
    if (!memory) return zem::fail(std::move(memory));
    auto block = std::make_unique<Block>();
    block->memory = *memory;
    block->size = block_size;
    if (visible) {
      auto m = map(*memory);
      if (!m) {
        release_memory(*memory, false);
        return zem::fail(std::move(m));
      }
      block->mapped = *m;
    }
    block->free_ranges[0] = block_size;
    // This cannot fail: offset 0 meets any alignment, and the size was already checked against the
    // same block size.
    offset = place(*block);
    chosen = block.get();
    pool.blocks.push_back(std::move(block));
  }
  chosen->live++;
  out.memory = chosen->memory;
  out.offset = *offset;
  out.size = size;
  out.mapped = want_mapping && chosen->mapped ? chosen->mapped + *offset : nullptr;
  out.pool = pool_id;
  live_[out.id] = Live{out.name, size};
  return out;
}

// The id is checked against live_ first, so a second free of the same id fails before it can
// damage the range map. The caller's struct is reset once its contents are moved out, also on the
// error paths that follow.
zem::Result<void> GpuAllocator::free(GpuAllocation& allocation) {
  auto live = live_.find(allocation.id);
  if (live == live_.end()) return zem::fail("GPU allocation \"{}\" is not live", allocation.name);
  live_.erase(live);
  GpuAllocation piece = std::move(allocation);
  allocation = GpuAllocation{};
  if (piece.dedicated) {
    auto it = dedicated_.find(piece.id);
    if (it != dedicated_.end()) {
      if (!detached_) release_memory(it->second.memory, it->second.mapped);
      dedicated_.erase(it);
    }
    return {};
  }
  if (piece.pool >= pools_.size()) return zem::fail("GPU allocation \"{}\" names no pool", piece.name);
  Pool& pool = pools_[piece.pool];
  auto block_it =
      std::find_if(pool.blocks.begin(), pool.blocks.end(), [&](const auto& b) { return b->memory == piece.memory; });
  if (block_it == pool.blocks.end()) return zem::fail("GPU allocation \"{}\" names no block", piece.name);
  Block& block = **block_it;
  // Give the range back and merge it with free neighbours.
  VkDeviceSize start = piece.offset;
  VkDeviceSize end = piece.offset + piece.size;
  // next is the first free range at or after start, prev the one before it. If 0..16 and 48..64
  // are free and 16..48 comes back, both are absorbed and one range 0..64 remains. Without
  // merging, a split block could not offer large pieces again.
  auto next = block.free_ranges.lower_bound(start);
  if (next != block.free_ranges.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      block.free_ranges.erase(prev);
    }
  }
  if (next != block.free_ranges.end() && next->first == end) {
    end = next->first + next->second;
    block.free_ranges.erase(next);
  }
  block.free_ranges[start] = end - start;
  block.live--;
  // Keep one empty block per pool for reuse; give further empty ones back.
  if (block.live == 0 && pool.blocks.size() > 1) {
    if (!detached_) release_memory(block.memory, block.mapped != nullptr);
    pool.blocks.erase(block_it);
  }
  return {};
}

std::vector<LiveAllocation> GpuAllocator::live_allocations() const {
  std::vector<LiveAllocation> out;
  for (const auto& [id, live] : live_) out.push_back({live.name, live.size});
  return out;
}

std::size_t GpuAllocator::memory_object_count() const {
  std::size_t n = dedicated_.size();
  for (const auto& pool : pools_) n += pool.blocks.size();
  return n;
}

void GpuAllocator::detach_device() { detached_ = true; }

}  // namespace zem_graphics
