// Reading a colour image back to the CPU, and the samplers of images that
// the GUI shows: small pieces the renderer, the runner and the editor share.
#pragma once

#include <cstdint>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// How the image is used around the copy: its layout before and after, and
// the stage and access of its last writer and of its next user.
struct ReadbackUse {
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkPipelineStageFlags written_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkAccessFlags written_access = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkPipelineStageFlags next_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkAccessFlags next_access = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
};

// Records the copy of a whole image of 4 bytes a pixel (mip 0, layer 0) into
// a new host-readable buffer named "capture", rows tightly packed, and
// returns the buffer. The image is back in its layout after the copy. The
// caller submits, waits and reads the bytes with `readback_bytes`, then frees
// the buffer. Only the buffer's creation can fail; then nothing is recorded.
zem::Result<resources::GpuBuffer> record_image_readback(const Gfx& gfx, VkCommandBuffer cmd, VkImage image,
                                                        std::uint32_t width, std::uint32_t height,
                                                        const ReadbackUse& use);

// The bytes of a buffer from record_image_readback, once its commands ran.
std::vector<std::uint8_t> readback_bytes(const resources::GpuBuffer& buffer, std::uint32_t width, std::uint32_t height);

// A sampler for images the GUI shows: the filter both ways, nearest mipmap
// mode, clamp to edge on every axis, no anisotropy, LOD 0 only. The caller
// destroys it.
zem::Result<VkSampler> create_clamped_sampler(const Device& device, VkFilter filter);

}  // namespace zem_graphics
