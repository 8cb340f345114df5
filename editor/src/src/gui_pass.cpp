/*
 * Describes a single colour attachment from the acquired image, opens a rendering scope on it and
 * lets the GUI renderer record its draw data inside that scope.
 */
#include "gui_pass.hpp"

#include "zem_graphics/commands.hpp"

namespace zem_editor {

zem::Result<void> record_gui_pass(const zem_graphics::Gfx& gfx, zem_gui::VulkanRenderer& gui_renderer,
                                  const zem_graphics::swapchain::AcquiredFrame& frame, const ImDrawData* draw_data,
                                  std::array<float, 4> clear) {
  zem_graphics::RenderingDesc desc;
  desc.extent = frame.extent;
  zem_graphics::Attachment color;
  color.view = frame.image_view;
  color.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.load = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.clear.color = {{clear[0], clear[1], clear[2], clear[3]}};
  desc.color = color;
  // Must be alive while record() runs; as a local it is destroyed only after the return value is
  // built.
  zem_graphics::RenderingScope scope(gfx, frame.command_buffer, desc);
  return gui_renderer.record(gfx, frame.command_buffer, frame.frame_index, draw_data, frame.extent);
}

}  // namespace zem_editor
