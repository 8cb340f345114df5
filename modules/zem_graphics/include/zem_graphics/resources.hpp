// GPU buffers and images bound to memory from the Gfx allocator, and the
// synchronous transfer paths: texture upload, device-local buffer upload and
// one-shot command buffers. Nothing here is released automatically: owners
// destroy their buffers and images with the same Gfx before its shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_graphics/allocator.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics::resources {

// Where a buffer's memory lives.
enum class MemoryUse {
  DeviceLocal,  // not mapped; only the GPU writes it
  Upload,       // mapped for life, coherent; the CPU writes, the GPU reads
  Readback,     // mapped for life, coherent; the CPU reads what the GPU wrote
};

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint64_t size = 0;  // never below 4
  std::optional<GpuAllocation> allocation;
};

// Mip levels and array layers of an image; its view covers all of them.
struct ImageLayers {
  std::uint32_t levels = 1;
  std::uint32_t layers = 1;
};

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;  // every level and layer (an array view with several layers)
  std::uint32_t width = 0;            // as asked; the Vulkan image is at least 1 wide
  std::uint32_t height = 0;
  std::optional<GpuAllocation> allocation;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = 0;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
};

zem::Result<GpuBuffer> create_buffer(const Gfx& gfx, std::uint64_t size, VkBufferUsageFlags usage, MemoryUse memory,
                                     std::string_view name, bool dedicated);
// A plain copy into the mapped memory; no flush, no synchronisation.
// Panics on a buffer that is not mapped or a range outside the allocation.
void write_buffer(GpuBuffer& buffer, std::uint64_t offset, std::span<const std::byte> bytes);
// The mapped bytes of an Upload or Readback buffer (panics otherwise).
std::span<std::byte> mapped_bytes(const GpuBuffer& buffer);
// Releases the buffer; a second call does nothing.
void destroy_buffer(GpuBuffer& buffer, const Gfx& gfx);

zem::Result<GpuImage> create_image(const Gfx& gfx, std::uint32_t width, std::uint32_t height, VkFormat format,
                                   VkImageUsageFlags usage, VkSampleCountFlagBits samples, std::string_view name,
                                   ImageLayers shape = {});
void destroy_image(GpuImage& image, const Gfx& gfx);

// The aspect of a view on an image of this format.
VkImageAspectFlags aspect_for_format(VkFormat format);

// A sampled texture from tightly packed RGBA8 rows, left in
// SHADER_READ_ONLY_OPTIMAL. Panics when the byte count is not width*height*4.
zem::Result<GpuImage> create_texture(const Gfx& gfx, std::uint32_t width, std::uint32_t height,
                                     std::span<const std::byte> pixels, bool srgb, std::string_view name);

// Records through `record` into a fresh command buffer, submits it and waits
// until the GPU has finished.
zem::Result<void> submit_once(const Gfx& gfx, const std::function<void(VkCommandBuffer)>& record);

// A device-local buffer holding the bytes, filled through a staging copy.
zem::Result<GpuBuffer> upload_bytes(const Gfx& gfx, VkBufferUsageFlags usage, std::span<const std::byte> bytes,
                                    std::string_view name);

// A device-local buffer holding the elements (a non-empty array of records).
template <typename T>
zem::Result<GpuBuffer> upload_buffer(const Gfx& gfx, VkBufferUsageFlags usage, std::span<const T> elements,
                                     std::string_view name) {
  return upload_bytes(gfx, usage, std::as_bytes(elements), name);
}

}  // namespace zem_graphics::resources
