// The GPU copy of the main window's image for "--screenshot".
#pragma once

#include <cstdint>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"

namespace zem_editor {

// Records the copy of `image` (in COLOR_ATTACHMENT_OPTIMAL layout, where it
// stays) into a new host-readable buffer and returns it; the caller submits,
// waits, reads it (zem_graphics::readback_bytes) and frees it. Only the
// buffer's creation can fail, and then nothing is recorded.
zem::Result<zem_graphics::resources::GpuBuffer> capture_viewport(const zem_graphics::Gfx& gfx, VkCommandBuffer cmd,
                                                                 VkImage image, std::uint32_t width,
                                                                 std::uint32_t height);

}  // namespace zem_editor
