// Test helper: starts dynamic rendering into one colour view, cleared, with
// viewport and scissor covering it; with a depth view too, cleared to 1.0 and
// in DEPTH_ATTACHMENT_OPTIMAL layout.
#pragma once

#include "zem_graphics/gfx.hpp"

namespace zem_graphics::testing {

// Fills the attachment descriptions on the stack, begins rendering, then sets viewport and
// scissor, which pipelines used here must therefore declare as dynamic state. The caller must
// already have moved the colour image to COLOR_ATTACHMENT_OPTIMAL, since no barrier is recorded,
// and must end the pass with vkCmdEndRendering.
inline void begin_color_pass(const Gfx& gfx, VkCommandBuffer cmd, VkImageView view, VkExtent2D extent,
                             VkClearColorValue clear, VkImageView depth_view = VK_NULL_HANDLE) {
  const DeviceFns& d = gfx.device().fns;
  auto attachment = vk_info<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  attachment.imageView = view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.clearValue.color = clear;
  auto rendering = vk_info<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  rendering.renderArea = {{0, 0}, extent};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  auto depth = vk_info<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth.imageView = depth_view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.clearValue.depthStencil = {1.0f, 0};
  // With no depth view the pointer stays null and the pass has no depth attachment; the struct
  // filled above is then ignored.
  if (depth_view) rendering.pDepthAttachment = &depth;
  d.vkCmdBeginRendering(cmd, &rendering);
  // The height is positive, so clip-space y of -1 is the top row: in a 64-pixel-high target, y =
  // -0.5 lands at row 16.
  VkViewport viewport{0, 0, float(extent.width), float(extent.height), 0, 1};
  VkRect2D scissor{{0, 0}, extent};
  d.vkCmdSetViewport(cmd, 0, 1, &viewport);
  d.vkCmdSetScissor(cmd, 0, 1, &scissor);
}

}  // namespace zem_graphics::testing
