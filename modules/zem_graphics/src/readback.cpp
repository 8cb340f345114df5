/*
 * Copies a rendered image into memory the CPU can read, and creates clamped samplers.
 * record_image_readback only records commands; the caller submits them, waits for the queue and
 * then calls readback_bytes with the same size. The sampler function is independent of that path.
 */
#include "zem_graphics/readback.hpp"

#include "zem_graphics/commands.hpp"

namespace zem_graphics {

zem::Result<resources::GpuBuffer> record_image_readback(const Gfx& gfx, VkCommandBuffer cmd, VkImage image,
                                                        std::uint32_t width, std::uint32_t height,
                                                        const ReadbackUse& use) {
  // Widened before multiplying: 65536 x 65536 x 4 does not fit in 32 bits. The 4 means the image
  // format must use four bytes per pixel.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  // The floor keeps the size above zero, which Vulkan does not allow for a buffer.
  auto buffer = resources::create_buffer(gfx, std::max<std::uint64_t>(bytes, 4), VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                         resources::MemoryUse::Readback, "capture", false);
  if (!buffer) return zem::fail(std::move(buffer));
  barrier(
      gfx, cmd,
      ImageBarrier{image, VK_IMAGE_ASPECT_COLOR_BIT, use.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   use.written_stage, use.written_access, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT});
  // The zeroed row length and image height mean tightly packed rows, which readback_bytes relies
  // on.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  gfx.device().fns.vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->buffer, 1, &copy);
  // Returns the image to the layout it came in. The source access is 0 because the copy only read
  // the image and left no writes to make visible.
  barrier(gfx, cmd,
          ImageBarrier{image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, use.layout,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, use.next_stage, use.next_access});
  // The CPU reads the mapped copy once the queue is done.
  barrier(gfx, cmd,
          MemoryBarrier{VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                        VK_ACCESS_HOST_READ_BIT});
  return buffer;
}

std::vector<std::uint8_t> readback_bytes(const resources::GpuBuffer& buffer, std::uint32_t width,
                                         std::uint32_t height) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  const auto mapped = resources::mapped_bytes(buffer);
  const auto* first = reinterpret_cast<const std::uint8_t*>(mapped.data());
  // The mapping covers the allocation, which can be larger than the image, so the copy stops at
  // the image's own bytes.
  return std::vector<std::uint8_t>(first, first + std::min(bytes, mapped.size()));
}

zem::Result<VkSampler> create_clamped_sampler(const Device& device, VkFilter filter) {
  auto info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = info.minFilter = filter;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // Both limits at 0 keep sampling on the base mip level.
  info.minLod = info.maxLod = 0.0f;
  VkSampler sampler = VK_NULL_HANDLE;
  if (VkResult e = device.fns.vkCreateSampler(device.handle, &info, nullptr, &sampler); e != VK_SUCCESS)
    return std::unexpected(vk_error(e).context("creating a sampler"));
  return sampler;
}

}  // namespace zem_graphics
