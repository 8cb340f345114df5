// Surface creation from raw window-system handles. The platform structures
// are declared from their Vulkan headers with the window-system types spelled
// out here, so that zem_graphics includes and links no window-system library.
#include <cstdint>

#include "zem_graphics/swapchain.hpp"

// vulkan_xlib.h uses these three names without declaring them, so they must come before its
// include. Display can stay an incomplete type because only pointers to it are handled here.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

// XCB ids are 32 bits wide while the Xlib ids above are unsigned long, so each header needs its
// own set of typedefs.
typedef struct xcb_connection_t xcb_connection_t;
typedef std::uint32_t xcb_window_t;
typedef std::uint32_t xcb_visualid_t;
#include <vulkan/vulkan_xcb.h>

struct wl_display;
struct wl_surface;
#include <vulkan/vulkan_wayland.h>

namespace zem_graphics::swapchain {
namespace {

// The alternative held by display selects the create-info struct, and window must hold the
// matching one: an Xlib display with an XCB window returns VK_ERROR_EXTENSION_NOT_PRESENT before
// Vulkan is called. surface_functions() is dereferenced unchecked, so the caller has to test it
// first.
VkResult make_surface(const Gfx& gfx, const RawDisplay& display, const RawWindow& window, VkSurfaceKHR* out) {
  const auto& sf = *gfx.surface_functions();
  VkInstance instance = gfx.instance().handle;
  if (auto* d = std::get_if<XlibDisplay>(&display)) {
    auto* w = std::get_if<XlibWindow>(&window);
    if (!w) return VK_ERROR_EXTENSION_NOT_PRESENT;
    auto info = vk_info<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    info.dpy = static_cast<Display*>(d->display);
    info.window = w->window;
    // One stored pointer serves every platform and is cast back to the real signature here. That
    // is valid only because create_surface has already matched the display's variant index against
    // the one kept in surface_functions().
    return reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(sf.create_surface)(instance, &info, nullptr, out);
  }
  if (auto* d = std::get_if<XcbDisplay>(&display)) {
    auto* w = std::get_if<XcbWindow>(&window);
    if (!w) return VK_ERROR_EXTENSION_NOT_PRESENT;
    auto info = vk_info<VkXcbSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
    info.connection = static_cast<xcb_connection_t*>(d->connection);
    info.window = w->window;
    return reinterpret_cast<PFN_vkCreateXcbSurfaceKHR>(sf.create_surface)(instance, &info, nullptr, out);
  }
  auto* d = std::get_if<WaylandDisplay>(&display);
  auto* w = std::get_if<WaylandWindow>(&window);
  if (!d || !w) return VK_ERROR_EXTENSION_NOT_PRESENT;
  auto info = vk_info<VkWaylandSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR);
  info.display = static_cast<wl_display*>(d->display);
  info.surface = static_cast<wl_surface*>(w->surface);
  return reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(sf.create_surface)(instance, &info, nullptr, out);
}

}  // namespace

zem::Result<VkSurfaceKHR> create_surface(const Gfx& gfx, const RawDisplay& display, const RawWindow& window) {
  if (!gfx.surface_functions()) return zem::fail("Gfx was created without a display");
  // The surface must be made with the platform call the instance enabled.
  if (display.index() != gfx.surface_functions()->display.index()) return vk_fail(VK_ERROR_EXTENSION_NOT_PRESENT);
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (VkResult r = make_surface(gfx, display, window, &surface); r != VK_SUCCESS) return vk_fail(r);
  VkBool32 supported = VK_FALSE;
  VkResult r = gfx.surface_functions()->fns.vkGetPhysicalDeviceSurfaceSupportKHR(
      gfx.physical_device(), gfx.queue_family_index(), surface, &supported);
  // A surface exists by now but the caller will receive only an error, so it is destroyed on both
  // paths: a failed query, and a successful query that answers VK_FALSE.
  if (r != VK_SUCCESS || !supported) {
    destroy_surface(gfx, surface);
    if (r != VK_SUCCESS) return vk_fail(r);
    return zem::fail("the selected GPU queue cannot present to this window");
  }
  return surface;
}

// A null surface is ignored. Vulkan requires a swapchain made on the surface to be destroyed
// before the surface itself.
void destroy_surface(const Gfx& gfx, VkSurfaceKHR surface) {
  if (gfx.surface_functions() && surface) {
    gfx.surface_functions()->fns.vkDestroySurfaceKHR(gfx.instance().handle, surface, nullptr);
  }
}

}  // namespace zem_graphics::swapchain
