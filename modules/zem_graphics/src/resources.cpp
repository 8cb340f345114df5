/*
 * Creates and destroys buffers and images together with their memory, and fills them from the CPU.
 * Each create function makes the Vulkan object, allocates memory for its requirements and binds
 * it, undoing the earlier steps if a later one fails. Device-local data goes through a staging
 * buffer: write_buffer fills it, submit_once records and runs the copy and waits for it, and then
 * the staging buffer is destroyed. Every allocation and release holds the allocator's mutex.
 */
#include "zem_graphics/resources.hpp"

#include <cstring>

#include "zem_graphics/commands.hpp"

namespace zem_graphics::resources {
namespace {

MemoryLocation location_of(MemoryUse use) {
  switch (use) {
    case MemoryUse::DeviceLocal:
      return MemoryLocation::GpuOnly;
    case MemoryUse::Upload:
      return MemoryLocation::CpuToGpu;
    case MemoryUse::Readback:
      return MemoryLocation::GpuToCpu;
  }
  return MemoryLocation::GpuOnly;
}

// The lock covers the whole allocation, because all users of this Gfx share one allocator.
zem::Result<GpuAllocation> allocate(const Gfx& gfx, AllocationRequest request) {
  std::lock_guard lock(gfx.allocator()->mutex);
  return gfx.allocator()->allocator.allocate(request);
}

void give_back(const Gfx& gfx, GpuAllocation& allocation) {
  std::lock_guard lock(gfx.allocator()->mutex);
  // A refusal changes nothing that could be repaired here.
  (void)gfx.allocator()->allocator.free(allocation);
}

void copy_into(GpuBuffer& buffer, std::span<const std::byte> bytes) { write_buffer(buffer, 0, bytes); }

}  // namespace

// Creates a buffer with bound memory. The returned size is the rounded-up request, not the size of
// the allocation, which may be larger.
zem::Result<GpuBuffer> create_buffer(const Gfx& gfx, std::uint64_t size, VkBufferUsageFlags usage, MemoryUse memory,
                                     std::string_view name, bool dedicated) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice device = gfx.device().handle;
  GpuBuffer out;
  // Vulkan forbids empty buffers, so a request for 0 bytes gets 4.
  out.size = std::max<std::uint64_t>(size, 4);
  auto info = vk_info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = out.size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = d.vkCreateBuffer(device, &info, nullptr, &out.buffer); r != VK_SUCCESS) return vk_fail(r);
  VkMemoryRequirements req{};
  d.vkGetBufferMemoryRequirements(device, out.buffer, &req);
  auto allocation = allocate(gfx, {std::string(name), req, location_of(memory), true, dedicated});
  if (!allocation) {
    // The memory was never allocated, so only the buffer has to be undone here.
    d.vkDestroyBuffer(device, out.buffer, nullptr);
    return zem::fail(std::move(allocation.error()).context(fmt::format("allocating buffer {}", name)));
  }
  out.allocation = std::move(*allocation);
  if (VkResult r = d.vkBindBufferMemory(device, out.buffer, out.allocation->memory, out.allocation->offset);
      r != VK_SUCCESS) {
    // The allocation is already in `out`, so destroy_buffer can undo both parts.
    destroy_buffer(out, gfx);
    return vk_fail(r);
  }
  return out;
}

// Gives the CPU view of a buffer and panics for memory that is not mapped, such as a buffer
// without an allocation. The span covers the allocation and can therefore be longer than
// buffer.size.
std::span<std::byte> mapped_bytes(const GpuBuffer& buffer) {
  if (!buffer.allocation || !buffer.allocation->mapped) zem::panic("buffer is not host visible");
  return {static_cast<std::byte*>(buffer.allocation->mapped), static_cast<std::size_t>(buffer.allocation->size)};
}

void write_buffer(GpuBuffer& buffer, std::uint64_t offset, std::span<const std::byte> bytes) {
  std::span<std::byte> target = mapped_bytes(buffer);
  // Compared by subtraction because offset + size could wrap around. The first test keeps the
  // subtraction from going below zero. With 16 bytes, a write of 8 at offset 12 fails, since only
  // 4 are left.
  if (offset > target.size() || bytes.size() > target.size() - offset) {
    zem::panic("buffer write of {} bytes at offset {} exceeds the allocation of {} bytes", bytes.size(), offset,
               target.size());
  }
  if (!bytes.empty()) std::memcpy(target.data() + offset, bytes.data(), bytes.size());
}

// Can be called on a partly built or already destroyed buffer, because each part is cleared as it
// is released. The GPU must no longer be using it.
void destroy_buffer(GpuBuffer& buffer, const Gfx& gfx) {
  if (auto allocation = std::exchange(buffer.allocation, std::nullopt)) give_back(gfx, *allocation);
  if (buffer.buffer) {
    gfx.device().fns.vkDestroyBuffer(gfx.device().handle, buffer.buffer, nullptr);
    buffer.buffer = VK_NULL_HANDLE;
  }
}

// Formats that combine depth and stencil report both aspects, and anything not listed counts as
// colour.
VkImageAspectFlags aspect_for_format(VkFormat format) {
  switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT:
      return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default:
      return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// Creates a 2D image, its memory and a view of all its levels and layers. The image starts in the
// undefined layout, so it needs a barrier before its first use.
zem::Result<GpuImage> create_image(const Gfx& gfx, std::uint32_t width, std::uint32_t height, VkFormat format,
                                   VkImageUsageFlags usage, VkSampleCountFlagBits samples, std::string_view name,
                                   ImageLayers shape) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice device = gfx.device().handle;
  // Past the device's limit the driver's behaviour is undefined.
  VkPhysicalDeviceProperties properties{};
  gfx.instance().fns.vkGetPhysicalDeviceProperties(gfx.physical_device(), &properties);
  const std::uint32_t limit = properties.limits.maxImageDimension2D;
  if (width > limit || height > limit)
    return zem::fail("image {} of {}x{} is larger than this GPU's limit of {} pixels a side", name, width, height,
                     limit);
  GpuImage out;
  out.width = width;
  out.height = height;
  out.format = format;
  out.aspect = aspect_for_format(format);
  out.samples = samples;
  auto info = vk_info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  // Vulkan needs at least one pixel a side. A width of 0 creates a 1-pixel image, while out.width
  // keeps the 0.
  info.extent = {std::max(width, 1u), std::max(height, 1u), 1};
  info.mipLevels = shape.levels;
  info.arrayLayers = shape.layers;
  info.samples = samples;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = d.vkCreateImage(device, &info, nullptr, &out.image); r != VK_SUCCESS) return vk_fail(r);
  VkMemoryRequirements req{};
  d.vkGetImageMemoryRequirements(device, out.image, &req);
  auto allocation = allocate(gfx, {std::string(name), req, MemoryLocation::GpuOnly, false, false});
  if (!allocation) {
    d.vkDestroyImage(device, out.image, nullptr);
    return zem::fail(std::move(allocation.error()).context(fmt::format("allocating image {}", name)));
  }
  out.allocation = std::move(*allocation);
  if (VkResult r = d.vkBindImageMemory(device, out.image, out.allocation->memory, out.allocation->offset);
      r != VK_SUCCESS) {
    destroy_image(out, gfx);
    return vk_fail(r);
  }
  auto vi = vk_info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  vi.image = out.image;
  // The view type follows the layer count, and a shader has to declare the matching texture type.
  vi.viewType = shape.layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {out.aspect, 0, shape.levels, 0, shape.layers};
  if (VkResult r = d.vkCreateImageView(device, &vi, nullptr, &out.view); r != VK_SUCCESS) {
    // Cleared so that destroy_image does not try to destroy a view that was never made.
    out.view = VK_NULL_HANDLE;
    destroy_image(out, gfx);
    return vk_fail(r);
  }
  return out;
}

void destroy_image(GpuImage& image, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  // The view refers to the image, so it goes first.
  if (image.view) {
    d.vkDestroyImageView(gfx.device().handle, image.view, nullptr);
    image.view = VK_NULL_HANDLE;
  }
  if (auto allocation = std::exchange(image.allocation, std::nullopt)) give_back(gfx, *allocation);
  if (image.image) {
    d.vkDestroyImage(gfx.device().handle, image.image, nullptr);
    image.image = VK_NULL_HANDLE;
  }
}

// Creates a sampled texture from tightly packed 8-bit RGBA pixels and leaves it ready for fragment
// shaders. A wrong amount of data panics: a 2x2 texture takes exactly 16 bytes.
zem::Result<GpuImage> create_texture(const Gfx& gfx, std::uint32_t width, std::uint32_t height,
                                     std::span<const std::byte> pixels, bool srgb, std::string_view name) {
  if (pixels.size() != std::uint64_t{width} * height * 4) zem::panic("texture data size mismatch");
  // The sRGB format makes the GPU convert to linear when sampling; the bytes uploaded are the same
  // either way.
  auto image = create_image(gfx, width, height, srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM,
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_SAMPLE_COUNT_1_BIT, name);
  if (!image) return image;
  auto staging =
      create_buffer(gfx, pixels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::Upload, "texture staging", false);
  if (!staging) {
    destroy_image(*image, gfx);
    return zem::fail(std::move(staging));
  }
  zem::Result<void> submitted;
  try {
    copy_into(*staging, pixels);
    const DeviceFns& d = gfx.device().fns;
    submitted = submit_once(gfx, [&](VkCommandBuffer cmd) {
      // Coming from the undefined layout drops the old contents, which is fine because the copy
      // overwrites the whole image.
      image_barrier(gfx, cmd, image->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {width, height, 1};
      d.vkCmdCopyBufferToImage(cmd, staging->buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      // Makes the copy visible to fragment shaders only; reading the texture in another stage
      // needs a barrier of its own.
      image_barrier(gfx, cmd, image->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
  } catch (...) {
    destroy_buffer(*staging, gfx);
    destroy_image(*image, gfx);
    throw;
  }
  destroy_buffer(*staging, gfx);
  if (!submitted) {
    destroy_image(*image, gfx);
    return zem::fail(std::move(submitted));
  }
  return image;
}

// Records commands through the callback, submits them and blocks until the GPU has finished. The
// callback runs before this returns, so it may capture locals by reference. The queue and the
// command pool are used without a lock here, and Vulkan allows one thread at a time on each.
zem::Result<void> submit_once(const Gfx& gfx, const std::function<void(VkCommandBuffer)>& record) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice device = gfx.device().handle;
  auto allocated = allocate_command_buffer(gfx);
  if (!allocated) return zem::fail(std::move(allocated));
  VkCommandBuffer cmd = *allocated;
  VkFence fence = VK_NULL_HANDLE;
  // Used on every exit before the submission and after a successful wait. The fence stays null
  // until it is created, so early exits skip it.
  auto cleanup = [&] {
    if (fence) d.vkDestroyFence(device, fence, nullptr);
    d.vkFreeCommandBuffers(device, gfx.command_pool(), 1, &cmd);
  };
  if (auto begun = begin_one_time(gfx, cmd); !begun) {
    cleanup();
    return begun;
  }
  try {
    record(cmd);
  } catch (...) {
    d.vkEndCommandBuffer(cmd);
    cleanup();
    throw;
  }
  if (VkResult r = d.vkEndCommandBuffer(cmd); r != VK_SUCCESS) {
    cleanup();
    return vk_fail(r);
  }
  auto fi = vk_info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  if (VkResult r = d.vkCreateFence(device, &fi, nullptr, &fence); r != VK_SUCCESS) {
    // The handle has no defined value after a failed creation, and cleanup tests it.
    fence = VK_NULL_HANDLE;
    cleanup();
    return vk_fail(r);
  }
  auto si = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  if (VkResult r = d.vkQueueSubmit(gfx.queue(), 1, &si, fence); r != VK_SUCCESS) {
    cleanup();
    return vk_fail(r);
  }
  // A failed wait leaves the work possibly running: nothing is freed then.
  if (VkResult r = d.vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) return vk_fail(r);
  cleanup();
  return {};
}

// Copies bytes into a new device-local buffer by way of a staging buffer. The input must not be
// empty.
zem::Result<GpuBuffer> upload_bytes(const Gfx& gfx, VkBufferUsageFlags usage, std::span<const std::byte> bytes,
                                    std::string_view name) {
  if (bytes.empty()) zem::panic("upload_buffer needs at least one element");
  auto staging =
      create_buffer(gfx, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::Upload, "staging", false);
  if (!staging) return staging;
  try {
    copy_into(*staging, bytes);
  } catch (...) {
    destroy_buffer(*staging, gfx);
    throw;
  }
  // The transfer-destination usage is added here because the copy needs it, so callers pass only
  // their own uses.
  auto target =
      create_buffer(gfx, bytes.size(), usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::DeviceLocal, name, false);
  if (!target) {
    destroy_buffer(*staging, gfx);
    return target;
  }
  auto submitted = submit_once(gfx, [&](VkCommandBuffer cmd) {
    VkBufferCopy copy{0, 0, bytes.size()};
    gfx.device().fns.vkCmdCopyBuffer(cmd, staging->buffer, target->buffer, 1, &copy);
  });
  destroy_buffer(*staging, gfx);
  if (!submitted) {
    // The contents were not confirmed as written, so the target is not handed out.
    destroy_buffer(*target, gfx);
    return zem::fail(std::move(submitted));
  }
  return target;
}

}  // namespace zem_graphics::resources
