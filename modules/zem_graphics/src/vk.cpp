/*
 * Turns Vulkan codes into text for errors and log lines. Each function is a switch without shared
 * state, so call order does not matter. Codes outside a switch still give a string: results fall
 * back to one fixed sentence, while formats and present modes fall back to their number.
 */
#include "zem_graphics/vk.hpp"

#include <fmt/format.h>

namespace zem_graphics {

// The returned view points at a string literal, so it stays valid for the whole run and need not
// be copied. When adding a case, check that the constant is not an alias of one already listed,
// since two cases with the same value do not compile.
std::string_view vk_result_description(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "Command completed successfully";
    case VK_NOT_READY:
      return "A fence or query has not yet completed";
    case VK_TIMEOUT:
      return "A wait operation has not completed in the specified time";
    case VK_EVENT_SET:
      return "An event is signaled";
    case VK_EVENT_RESET:
      return "An event is unsignaled";
    case VK_INCOMPLETE:
      return "A return array was too small for the result";
    // Like the other codes without ERROR in their name, this is not a failure to Vulkan.
    // begin_frame and end_frame handle it themselves, so it is not turned into an error there.
    case VK_SUBOPTIMAL_KHR:
      return "A swapchain no longer matches the surface properties exactly, but can still be used";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "A host memory allocation has failed";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "A device memory allocation has failed";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "Initialization of an object could not be completed for implementation-specific reasons";
    case VK_ERROR_DEVICE_LOST:
      return "The logical or physical device has been lost";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "Mapping of a memory object has failed";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "A requested layer is not present or could not be loaded";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "A requested extension is not supported";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "A requested feature is not supported";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "The requested version of Vulkan is not supported by the driver or is otherwise "
             "incompatible";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "Too many objects of the type have already been created";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "A requested format is not supported on this device";
    case VK_ERROR_FRAGMENTED_POOL:
      return "A pool allocation has failed due to fragmentation of the pool's memory";
    case VK_ERROR_UNKNOWN:
      return "An unknown error has occurred";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
      return "A pool memory allocation has failed";
    case VK_ERROR_INVALID_EXTERNAL_HANDLE:
      return "An external handle is not a valid handle of the specified type";
    case VK_ERROR_FRAGMENTATION:
      return "A descriptor pool creation has failed due to fragmentation";
    case VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS:
      return "A buffer creation or memory allocation failed because the requested address is not available";
    case VK_PIPELINE_COMPILE_REQUIRED:
      return "A requested pipeline creation would have required compilation, but the application "
             "requested compilation to not be performed";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "A surface is no longer available";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
      return "The requested window is already in use by Vulkan or another API in a manner which "
             "prevents it from being used again";
    case VK_ERROR_OUT_OF_DATE_KHR:
      return "A surface has changed in such a way that it is no longer compatible with the swapchain";
    case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR:
      return "The display used by a swapchain does not use the same presentable image layout";
    case VK_ERROR_VALIDATION_FAILED_EXT:
      return "A command failed because invalid usage was detected";
    // All unlisted codes share this sentence, so two different ones cannot be told apart from the
    // message.
    default:
      return "An unknown Vulkan result code was returned";
  }
}

// Only the description goes into the error, not the numeric code. A caller that must react to a
// particular result, as end_frame does for an out-of-date swapchain, has to test the VkResult
// before converting it.
zem::Error vk_error(VkResult result) { return zem::Error(std::string(vk_result_description(result))); }

// Gives the constant's name without its VK_FORMAT_ prefix. The list is a selection, not a limit on
// what a surface may use: choose_surface_format can fall back to any format the surface reports
// first.
std::string format_name(VkFormat format) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_SRGB:
      return "B8G8R8A8_SRGB";
    case VK_FORMAT_B8G8R8A8_UNORM:
      return "B8G8R8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB:
      return "R8G8B8A8_SRGB";
    case VK_FORMAT_R8G8B8A8_UNORM:
      return "R8G8B8A8_UNORM";
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
      return "A8B8G8R8_SRGB_PACK32";
    case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
      return "A8B8G8R8_UNORM_PACK32";
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
      return "A2R10G10B10_UNORM_PACK32";
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      return "A2B10G10R10_UNORM_PACK32";
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      return "R16G16B16A16_SFLOAT";
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
      return "R5G6B5_UNORM_PACK16";
    case VK_FORMAT_B5G6R5_UNORM_PACK16:
      return "B5G6R5_UNORM_PACK16";
    default:
      // The cast hands fmt a plain integer, so VK_FORMAT_D32_SFLOAT, for example, comes out as
      // "126".
      return fmt::format("{}", static_cast<int>(format));
  }
}

// choose_present_mode returns only the first three of these modes; FIFO_RELAXED is named although
// the swapchain code does not pick it. Other modes print as their number, so
// VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR gives "1000111000".
std::string present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR:
      return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return "FIFO_RELAXED";
    default:
      return fmt::format("{}", static_cast<int>(mode));
  }
}

}  // namespace zem_graphics
