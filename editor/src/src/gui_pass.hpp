// The window pass every editor window shares: its swapchain image cleared
// to one colour, then the GUI drawn over it.
#pragma once

#include <array>

#include <imgui.h>

#include "zem_base/error.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_gui/vulkan_renderer.hpp"

namespace zem_editor {

zem::Result<void> record_gui_pass(const zem_graphics::Gfx& gfx, zem_gui::VulkanRenderer& gui_renderer,
                                  const zem_graphics::swapchain::AcquiredFrame& frame, const ImDrawData* draw_data,
                                  std::array<float, 4> clear);

}  // namespace zem_editor
