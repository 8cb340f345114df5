#include "zem_editor/capture.hpp"

#include "zem_graphics/readback.hpp"

namespace zem_editor {

zem::Result<zem_graphics::resources::GpuBuffer> capture_viewport(const zem_graphics::Gfx& gfx, VkCommandBuffer cmd,
                                                                 VkImage image, std::uint32_t width,
                                                                 std::uint32_t height) {
  // The GUI pass wrote the image and end_frame transitions it for presenting.
  return zem_graphics::record_image_readback(
      gfx, cmd, image, width, height,
      zem_graphics::ReadbackUse{VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
}

}  // namespace zem_editor
