// Window surfaces and swapchains: each window's owner makes a surface and a
// Swapchain on the shared Gfx, and each redraw calls begin_frame, records
// into the returned command buffer and calls end_frame. Resizes, suboptimal
// and out-of-date swapchains are repaired by a rebuild at the next begin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics::swapchain {

// One of the two frames in flight.
struct FrameSlot {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence in_flight = VK_NULL_HANDLE;  // signalled when the slot's submission completes
  VkSemaphore image_available = VK_NULL_HANDLE;
  // The fence was reset but no submission followed (the frame was abandoned
  // or failed before submit): the slot must be repaired before it is reused.
  bool unsubmitted = false;
};

struct Swapchain {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  std::vector<VkImageView> image_views;
  std::vector<VkSemaphore> render_finished;
  std::array<FrameSlot, 2> frames{};
  std::uint32_t frame_index = 0;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  std::uint32_t requested_width = 0;
  std::uint32_t requested_height = 0;
  bool force_fifo = false;
  bool transparent = false;
  bool needs_rebuild = true;
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
};

// What begin_frame hands to the caller: the command buffer is recording and
// the image is in colour-attachment-optimal layout, where end_frame expects it.
struct AcquiredFrame {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  std::uint32_t frame_index = 0;
  VkImage image = VK_NULL_HANDLE;
  VkImageView image_view = VK_NULL_HANDLE;
  VkExtent2D extent{};
  std::uint32_t image_index = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
};

// A surface for a window; fails on a Gfx made without a display.
zem::Result<VkSurfaceKHR> create_surface(const Gfx& gfx, const RawDisplay& display, const RawWindow& window);
// Destroys a surface (after its swapchain is released).
void destroy_surface(const Gfx& gfx, VkSurfaceKHR surface);

zem::Result<Swapchain> create_swapchain(const Gfx& gfx, VkSurfaceKHR surface, std::uint32_t width, std::uint32_t height,
                                        bool force_fifo, bool transparent);
// An image to draw into, or nothing when there is none this time (out of date
// or zero size: skip this window for this redraw).
zem::Result<std::optional<AcquiredFrame>> begin_frame(Swapchain& swapchain, const Gfx& gfx);
zem::Result<void> end_frame(Swapchain& swapchain, const Gfx& gfx, const AcquiredFrame& frame);
zem::Result<void> rebuild_swapchain(Swapchain& swapchain, const Gfx& gfx, VkColorSpaceKHR color_space);
// Destroys image views and render-finished semaphores and empties the image lists.
void destroy_swapchain(Swapchain& swapchain, const Gfx& gfx);
// The whole release of a window's swapchain in the required order: wait idle,
// views and semaphores, frame slots, pool, then the Vulkan swapchain. The
// surface stays with its owner.
void release_swapchain(Swapchain& swapchain, const Gfx& gfx);

// ---- Choices for a build, as pure functions ----

// The first sRGB 8-bit format with non-linear sRGB colour space, else the
// first listed; none for an empty list.
std::optional<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);
// The surface's extent, or the requested size clamped to its limits when the
// surface leaves the size to the application.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t requested_width,
                         std::uint32_t requested_height);
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes, bool force_fifo);
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported, bool transparent);

}  // namespace zem_graphics::swapchain
