/*
 * Presents rendered images to a surface, using two frame slots that take turns and a swapchain
 * that is replaced whenever it stops fitting the window. A frame runs from begin_frame, which
 * waits for the slot, acquires an image and opens its command buffer, to end_frame, which submits,
 * presents and moves on to the other slot. Trouble is mostly recorded instead of handled on the
 * spot: needs_rebuild and a slot's unsubmitted flag are set where it occurs and acted on by the
 * next begin_frame. The surface is borrowed from the caller and is not destroyed here.
 */
#include "zem_graphics/swapchain.hpp"

#include <algorithm>
#include <limits>

#include "vk_enumerate.hpp"
#include "zem_base/log.hpp"

namespace zem_graphics::swapchain {
namespace {

std::shared_ptr<spdlog::logger> logger() { return zem::log::target("zem_graphics::swapchain"); }

zem::Result<std::vector<VkSurfaceFormatKHR>> surface_formats(const Gfx& gfx, VkSurfaceKHR surface) {
  const auto& sf = gfx.surface_functions()->fns;
  return enumerate<VkSurfaceFormatKHR>([&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
    return sf.vkGetPhysicalDeviceSurfaceFormatsKHR(gfx.physical_device(), surface, n, p);
  });
}

// A fence created signalled lets the first vkWaitForFences on a slot return at once, although
// nothing has been submitted with it yet.
zem::Result<VkFence> make_fence(const Gfx& gfx, bool signalled) {
  auto info = vk_info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  info.flags = signalled ? VK_FENCE_CREATE_SIGNALED_BIT : 0;
  VkFence fence = VK_NULL_HANDLE;
  if (VkResult r = gfx.device().fns.vkCreateFence(gfx.device().handle, &info, nullptr, &fence); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return fence;
}

zem::Result<VkSemaphore> make_semaphore(const Gfx& gfx) {
  auto info = vk_info<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (VkResult r = gfx.device().fns.vkCreateSemaphore(gfx.device().handle, &info, nullptr, &semaphore);
      r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return semaphore;
}

// Works on a half-filled Swapchain, since null handles are skipped, and clears what it destroys so
// that a second call does nothing. The command buffers are not freed one by one because destroying
// their pool frees them. The GPU must have finished with the slots.
void release_slots(Swapchain& sc, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  for (auto& slot : sc.frames) {
    if (slot.in_flight) d.vkDestroyFence(gfx.device().handle, slot.in_flight, nullptr);
    if (slot.image_available) d.vkDestroySemaphore(gfx.device().handle, slot.image_available, nullptr);
    slot = FrameSlot{};
  }
  if (sc.command_pool) d.vkDestroyCommandPool(gfx.device().handle, sc.command_pool, nullptr);
  sc.command_pool = VK_NULL_HANDLE;
}

// A slot whose fence was reset without a submission: its fence would never
// signal and its semaphore may hold an unconsumed acquire. After an idle wait
// both are replaced, and the swapchain is rebuilt to give back the image that
// was acquired and never presented.
zem::Result<void> repair_slot(Swapchain& sc, const Gfx& gfx, FrameSlot& slot) {
  const DeviceFns& d = gfx.device().fns;
  if (VkResult r = d.vkDeviceWaitIdle(gfx.device().handle); r != VK_SUCCESS) return vk_fail(r);
  // Both replacements are made before either old handle is destroyed. If one cannot be made, the
  // slot keeps its old handles and stays marked unsubmitted, so the next begin_frame tries the
  // repair again.
  auto fence = make_fence(gfx, true);
  if (!fence) return zem::fail(std::move(fence));
  auto semaphore = make_semaphore(gfx);
  if (!semaphore) {
    d.vkDestroyFence(gfx.device().handle, *fence, nullptr);
    return zem::fail(std::move(semaphore));
  }
  d.vkDestroyFence(gfx.device().handle, slot.in_flight, nullptr);
  d.vkDestroySemaphore(gfx.device().handle, slot.image_available, nullptr);
  slot.in_flight = *fence;
  slot.image_available = *semaphore;
  slot.unsubmitted = false;
  sc.needs_rebuild = true;
  logger()->debug("frame slot repaired after a frame that was never submitted");
  return {};
}

}  // namespace

// Takes the first 8-bit sRGB format in the surface's own order, BGRA or RGBA alike, provided its
// color space is sRGB too. Failing that, the first reported format is used, whatever it is; only
// an empty list gives no result.
std::optional<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return std::nullopt;
  for (const auto& f : formats) {
    if ((f.format == VK_FORMAT_B8G8R8A8_SRGB || f.format == VK_FORMAT_R8G8B8A8_SRGB) &&
        f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      return f;
    }
  }
  return formats.front();
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t requested_width,
                         std::uint32_t requested_height) {
  // A current width of 0xFFFFFFFF is Vulkan's way of saying that the swapchain decides the size,
  // as on Wayland. Any other value has to be used as it is, and the requested size is then
  // ignored.
  if (caps.currentExtent.width != std::numeric_limits<std::uint32_t>::max()) return caps.currentExtent;
  // With limits 1 to 4096, a request of 5000 becomes 4096 and a request of 0 becomes 1.
  auto clamp = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return std::max(lo, std::min(v, hi)); };
  return {clamp(requested_width, caps.minImageExtent.width, caps.maxImageExtent.width),
          clamp(requested_height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

// Prefers MAILBOX, then IMMEDIATE, neither of which holds the application to the display's
// refresh. FIFO is the fallback even for an empty list because Vulkan requires surfaces to support
// it.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes, bool force_fifo) {
  if (force_fifo || modes.empty()) return VK_PRESENT_MODE_FIFO_KHR;
  auto has = [&](VkPresentModeKHR m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
  if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
  if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Asks for one image more than the minimum, so that acquiring is less likely to wait on the
// presentation engine. A maximum of 0 means no limit: minimum 2 with maximum 0 gives 3, while
// minimum 2 with maximum 2 gives 3 cut back to 2.
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && caps.maxImageCount < count) count = caps.maxImageCount;
  return count;
}

// Returns the first supported mode in order of preference. If a surface supports only OPAQUE and
// INHERIT, a transparent window gets INHERIT and an opaque one gets OPAQUE.
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported, bool transparent) {
  static constexpr VkCompositeAlphaFlagBitsKHR kSeeThrough[] = {
      VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
      VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR};
  static constexpr VkCompositeAlphaFlagBitsKHR kOpaque[] = {
      VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
      VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR};
  for (auto mode : transparent ? std::span(kSeeThrough) : std::span(kOpaque)) {
    if (supported & mode) return mode;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Builds the command pool and both slots first, then leaves the swapchain itself to
// rebuild_swapchain. Success does not promise a swapchain handle: a zero-sized window leaves
// needs_rebuild set, and begin_frame tries again later.
zem::Result<Swapchain> create_swapchain(const Gfx& gfx, VkSurfaceKHR surface, std::uint32_t width, std::uint32_t height,
                                        bool force_fifo, bool transparent) {
  if (!gfx.surface_functions()) return zem::fail("Gfx has no surface support");
  auto formats = surface_formats(gfx, surface);
  if (!formats) return zem::fail(std::move(formats));
  auto chosen = choose_surface_format(*formats);
  if (!chosen) return zem::fail("surface reports no formats");

  Swapchain sc;
  sc.surface = surface;
  const DeviceFns& d = gfx.device().fns;
  // For failures before the swapchain exists: frees whatever slots and pool have been made so far.
  // Once rebuild_swapchain has run, release_swapchain is needed instead, as there may also be
  // views, semaphores and a swapchain.
  auto fail = [&](zem::Error e) -> zem::Result<Swapchain> {
    release_slots(sc, gfx);
    return std::unexpected(std::move(e));
  };
  auto pci = vk_info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Without this flag, begin_frame could not reset one slot's command buffer on its own while the
  // other slot may still be executing.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = gfx.queue_family_index();
  if (VkResult r = d.vkCreateCommandPool(gfx.device().handle, &pci, nullptr, &sc.command_pool); r != VK_SUCCESS) {
    sc.command_pool = VK_NULL_HANDLE;
    return fail(vk_error(r));
  }
  auto ai = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.commandPool = sc.command_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  VkCommandBuffer buffers[2]{};
  if (VkResult r = d.vkAllocateCommandBuffers(gfx.device().handle, &ai, buffers); r != VK_SUCCESS) {
    return fail(vk_error(r));
  }
  for (int i = 0; i < 2; ++i) {
    sc.frames[i].command_buffer = buffers[i];
    auto fence = make_fence(gfx, true);
    if (!fence) return fail(fence.error());
    sc.frames[i].in_flight = *fence;
    auto semaphore = make_semaphore(gfx);
    if (!semaphore) return fail(semaphore.error());
    sc.frames[i].image_available = *semaphore;
  }
  // A provisional size; rebuild_swapchain overwrites it with the extent the surface really allows.
  sc.extent = {width, height};
  sc.requested_width = width;
  sc.requested_height = height;
  sc.format = chosen->format;
  sc.frame_index = 0;
  sc.force_fifo = force_fifo;
  sc.transparent = transparent;
  sc.needs_rebuild = true;
  if (auto r = rebuild_swapchain(sc, gfx, chosen->colorSpace); !r) {
    release_swapchain(sc, gfx);
    return zem::fail(std::move(r));
  }
  return sc;
}

// Replaces the swapchain and its per-image objects. The device must be idle if a swapchain already
// exists, because the old views and semaphores are destroyed here; begin_frame waits for that
// before calling.
zem::Result<void> rebuild_swapchain(Swapchain& sc, const Gfx& gfx, VkColorSpaceKHR color_space) {
  if (!gfx.swapchain_functions()) return zem::fail("Gfx has no swapchain support");
  const auto& sf = gfx.surface_functions()->fns;
  const auto& swf = *gfx.swapchain_functions();
  const DeviceFns& d = gfx.device().fns;
  VkDevice device = gfx.device().handle;

  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = sf.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gfx.physical_device(), sc.surface, &caps);
      r != VK_SUCCESS) {
    return vk_fail(r);
  }
  VkExtent2D extent = choose_extent(caps, sc.requested_width, sc.requested_height);
  // Typical of a minimized window. Vulkan forbids a zero extent, so the old swapchain is left
  // untouched and success is returned with needs_rebuild still set, which callers must check
  // before acquiring.
  if (extent.width == 0 || extent.height == 0) {
    sc.needs_rebuild = true;
    return {};
  }
  auto modes = enumerate<VkPresentModeKHR>([&](std::uint32_t* n, VkPresentModeKHR* p) {
    return sf.vkGetPhysicalDeviceSurfacePresentModesKHR(gfx.physical_device(), sc.surface, n, p);
  });
  if (!modes) return zem::fail(std::move(modes));
  VkPresentModeKHR mode = choose_present_mode(*modes, sc.force_fifo);

  auto info = vk_info<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = sc.surface;
  info.minImageCount = choose_image_count(caps);
  info.imageFormat = sc.format;
  info.imageColorSpace = color_space;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = choose_composite_alpha(caps.supportedCompositeAlpha, sc.transparent);
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  // Handing over the old swapchain lets the driver reuse its resources. It is retired by this but
  // not destroyed, so it still has to be destroyed below. On the first build the handle is null.
  info.oldSwapchain = sc.swapchain;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  if (VkResult r = swf.vkCreateSwapchainKHR(device, &info, nullptr, &created); r != VK_SUCCESS) return vk_fail(r);

  destroy_swapchain(sc, gfx);
  if (sc.swapchain) swf.vkDestroySwapchainKHR(device, sc.swapchain, nullptr);
  sc.swapchain = created;
  sc.extent = extent;
  sc.present_mode = mode;

  auto images = enumerate<VkImage>(
      [&](std::uint32_t* n, VkImage* p) { return swf.vkGetSwapchainImagesKHR(device, sc.swapchain, n, p); });
  if (!images) return zem::fail(std::move(images));
  sc.images = std::move(*images);
  for (VkImage image : sc.images) {
    auto vi = vk_info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = sc.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (VkResult r = d.vkCreateImageView(device, &vi, nullptr, &view); r != VK_SUCCESS) return vk_fail(r);
    // Each object is stored as soon as it is made, so a failure later in the loop leaves nothing
    // untracked and destroy_swapchain can clean up the partial lists.
    sc.image_views.push_back(view);
    auto semaphore = make_semaphore(gfx);
    if (!semaphore) return zem::fail(std::move(semaphore));
    sc.render_finished.push_back(*semaphore);
  }
  // Cleared only once every view and semaphore exists, so a begin_frame that fails in the middle
  // of a rebuild starts it over next time.
  sc.needs_rebuild = false;
  logger()->debug("swapchain {}x{} {} {}", extent.width, extent.height, format_name(sc.format),
                  present_mode_name(mode));
  return {};
}

// An empty optional is not an error: there is no image to draw to now, and the caller should skip
// the frame without calling end_frame. When a frame is returned, end_frame must follow before the
// next begin_frame, or the slot is treated as abandoned and repaired.
zem::Result<std::optional<AcquiredFrame>> begin_frame(Swapchain& sc, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice device = gfx.device().handle;
  FrameSlot& slot = sc.frames[sc.frame_index];
  if (slot.unsubmitted) {
    if (auto r = repair_slot(sc, gfx, slot); !r) return zem::fail(std::move(r));
  }
  if (sc.needs_rebuild) {
    if (VkResult r = d.vkDeviceWaitIdle(device); r != VK_SUCCESS) return vk_fail(r);
    auto formats = surface_formats(gfx, sc.surface);
    if (!formats) return zem::fail(std::move(formats));
    VkColorSpaceKHR space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    for (const auto& f : *formats) {
      if (f.format == sc.format) {
        space = f.colorSpace;
        break;
      }
    }
    if (auto r = rebuild_swapchain(sc, gfx, space); !r) return zem::fail(std::move(r));
    if (sc.needs_rebuild) return std::optional<AcquiredFrame>{};
  }

  // Must precede the acquire: the fence shows that the slot's last submission is done, so its
  // command buffer can be reset and its image_available semaphore has been consumed and can be
  // signalled again.
  if (VkResult r = d.vkWaitForFences(device, 1, &slot.in_flight, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  std::uint32_t image_index = 0;
  VkResult acquired = gfx.swapchain_functions()->vkAcquireNextImageKHR(
      device, sc.swapchain, UINT64_MAX, slot.image_available, VK_NULL_HANDLE, &image_index);
  // A suboptimal acquire still delivered an image and will signal the semaphore, so this frame is
  // carried through and the rebuild waits for the next one. Out of date delivers nothing, so the
  // frame can simply be dropped.
  if (acquired == VK_SUBOPTIMAL_KHR) {
    sc.needs_rebuild = true;
  } else if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    sc.needs_rebuild = true;
    return std::optional<AcquiredFrame>{};
  } else if (acquired != VK_SUCCESS) {
    return vk_fail(acquired);
  }

  // Reset only after an image has been acquired. Done earlier, the out-of-date return above would
  // leave a fence that no submission will signal, and the next wait on this slot would never end.
  if (VkResult r = d.vkResetFences(device, 1, &slot.in_flight); r != VK_SUCCESS) return vk_fail(r);
  slot.unsubmitted = true;
  if (VkResult r = d.vkResetCommandBuffer(slot.command_buffer, 0); r != VK_SUCCESS) return vk_fail(r);
  auto bi = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = d.vkBeginCommandBuffer(slot.command_buffer, &bi); r != VK_SUCCESS) return vk_fail(r);

  // Starting from UNDEFINED discards the image's previous contents, so the caller has to clear or
  // fully redraw it. The source stage equals the wait stage in end_frame, which keeps the layout
  // change behind the acquire semaphore.
  image_barrier(gfx, slot.command_buffer, sc.images[image_index], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  AcquiredFrame frame;
  frame.command_buffer = slot.command_buffer;
  frame.frame_index = sc.frame_index;
  frame.image = sc.images[image_index];
  frame.image_view = sc.image_views[image_index];
  frame.extent = sc.extent;
  frame.image_index = image_index;
  frame.format = sc.format;
  return frame;
}

// Expects the frame from the latest begin_frame, as it takes the fence and semaphore from the
// current slot. If ending or submitting the command buffer fails, unsubmitted stays true and the
// index does not move, so the next begin_frame meets the same slot and repairs it.
zem::Result<void> end_frame(Swapchain& sc, const Gfx& gfx, const AcquiredFrame& frame) {
  const DeviceFns& d = gfx.device().fns;
  FrameSlot& slot = sc.frames[sc.frame_index];
  image_barrier(gfx, frame.command_buffer, frame.image, VK_IMAGE_ASPECT_COLOR_BIT,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
  if (VkResult r = d.vkEndCommandBuffer(frame.command_buffer); r != VK_SUCCESS) return vk_fail(r);

  // Chosen by image, not by slot. The slot's fence says nothing about when presentation has
  // finished with this semaphore, whereas getting the same image back from an acquire shows that
  // its earlier present is over.
  VkSemaphore render_finished = sc.render_finished[frame.image_index];
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  auto si = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &slot.image_available;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &frame.command_buffer;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &render_finished;
  if (VkResult r = d.vkQueueSubmit(gfx.queue(), 1, &si, slot.in_flight); r != VK_SUCCESS) return vk_fail(r);
  slot.unsubmitted = false;

  auto pi = vk_info<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &render_finished;
  pi.swapchainCount = 1;
  pi.pSwapchains = &sc.swapchain;
  pi.pImageIndices = &frame.image_index;
  VkResult presented = gfx.swapchain_functions()->vkQueuePresentKHR(gfx.queue(), &pi);
  if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
    sc.needs_rebuild = true;
  } else if (presented != VK_SUCCESS) {
    // The image stays acquired and its semaphore signalled: start afresh.
    sc.needs_rebuild = true;
    return vk_fail(presented);
  }
  // Alternates between 0 and 1, so this only works with exactly two slots.
  sc.frame_index ^= 1;
  return {};
}

// Destroys the per-image views and semaphores but not the VkSwapchainKHR handle, which the callers
// deal with. The images belong to the swapchain, so their list is only cleared.
void destroy_swapchain(Swapchain& sc, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  for (VkImageView view : sc.image_views) d.vkDestroyImageView(gfx.device().handle, view, nullptr);
  for (VkSemaphore s : sc.render_finished) d.vkDestroySemaphore(gfx.device().handle, s, nullptr);
  sc.image_views.clear();
  sc.render_finished.clear();
  sc.images.clear();
}

// The full teardown, in an order that matters: wait for the GPU, drop the views and semaphores,
// then the slots, and the swapchain last because the views refer to its images. The surface stays
// with the caller.
void release_swapchain(Swapchain& sc, const Gfx& gfx) {
  gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle);
  destroy_swapchain(sc, gfx);
  release_slots(sc, gfx);
  if (gfx.swapchain_functions() && sc.swapchain) {
    gfx.swapchain_functions()->vkDestroySwapchainKHR(gfx.device().handle, sc.swapchain, nullptr);
  }
  sc.swapchain = VK_NULL_HANDLE;
}

}  // namespace zem_graphics::swapchain
