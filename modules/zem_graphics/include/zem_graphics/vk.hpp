// Vulkan types and the function tables of zem's own loader. Only code that
// talks to the GPU includes this header: the loader is opened at run time, so
// no Vulkan prototypes are declared and nothing links against libvulkan.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <string>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_graphics {

// Entry points reached through vkGetInstanceProcAddr with a null instance.
#define ZEM_VK_GLOBAL_FUNCTIONS(X)          \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)

// Instance-level functions every Gfx needs.
#define ZEM_VK_INSTANCE_FUNCTIONS(X)          \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceFormatProperties)      \
  X(vkEnumerateDeviceExtensionProperties)     \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)

// Surface queries; the platform's surface-creation call is loaded apart.
#define ZEM_VK_SURFACE_FUNCTIONS(X)            \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#define ZEM_VK_DEBUG_UTILS_FUNCTIONS(X) \
  X(vkCreateDebugUtilsMessengerEXT)     \
  X(vkDestroyDebugUtilsMessengerEXT)

// Core device functions of Vulkan 1.0 to 1.3 that the engine records with.
#define ZEM_VK_DEVICE_FUNCTIONS(X)  \
  X(vkDestroyDevice)                \
  X(vkGetDeviceQueue)               \
  X(vkDeviceWaitIdle)               \
  X(vkQueueSubmit)                  \
  X(vkQueueWaitIdle)                \
  X(vkAllocateMemory)               \
  X(vkFreeMemory)                   \
  X(vkMapMemory)                    \
  X(vkUnmapMemory)                  \
  X(vkFlushMappedMemoryRanges)      \
  X(vkInvalidateMappedMemoryRanges) \
  X(vkCreateBuffer)                 \
  X(vkDestroyBuffer)                \
  X(vkGetBufferMemoryRequirements)  \
  X(vkBindBufferMemory)             \
  X(vkCreateBufferView)             \
  X(vkDestroyBufferView)            \
  X(vkCreateImage)                  \
  X(vkDestroyImage)                 \
  X(vkGetImageMemoryRequirements)   \
  X(vkBindImageMemory)              \
  X(vkCreateImageView)              \
  X(vkDestroyImageView)             \
  X(vkCreateSampler)                \
  X(vkDestroySampler)               \
  X(vkCreateShaderModule)           \
  X(vkDestroyShaderModule)          \
  X(vkCreatePipelineLayout)         \
  X(vkDestroyPipelineLayout)        \
  X(vkCreatePipelineCache)          \
  X(vkDestroyPipelineCache)         \
  X(vkGetPipelineCacheData)         \
  X(vkCreateGraphicsPipelines)      \
  X(vkCreateComputePipelines)       \
  X(vkDestroyPipeline)              \
  X(vkCreateDescriptorSetLayout)    \
  X(vkDestroyDescriptorSetLayout)   \
  X(vkCreateDescriptorPool)         \
  X(vkDestroyDescriptorPool)        \
  X(vkResetDescriptorPool)          \
  X(vkAllocateDescriptorSets)       \
  X(vkFreeDescriptorSets)           \
  X(vkUpdateDescriptorSets)         \
  X(vkCreateCommandPool)            \
  X(vkDestroyCommandPool)           \
  X(vkResetCommandPool)             \
  X(vkAllocateCommandBuffers)       \
  X(vkFreeCommandBuffers)           \
  X(vkBeginCommandBuffer)           \
  X(vkEndCommandBuffer)             \
  X(vkResetCommandBuffer)           \
  X(vkCreateFence)                  \
  X(vkDestroyFence)                 \
  X(vkResetFences)                  \
  X(vkWaitForFences)                \
  X(vkGetFenceStatus)               \
  X(vkCreateSemaphore)              \
  X(vkDestroySemaphore)             \
  X(vkCreateQueryPool)              \
  X(vkDestroyQueryPool)             \
  X(vkGetQueryPoolResults)          \
  X(vkCmdResetQueryPool)            \
  X(vkCmdWriteTimestamp)            \
  X(vkCmdBindPipeline)              \
  X(vkCmdSetViewport)               \
  X(vkCmdSetScissor)                \
  X(vkCmdSetDepthBias)              \
  X(vkCmdSetStencilCompareMask)     \
  X(vkCmdSetStencilWriteMask)       \
  X(vkCmdSetStencilReference)       \
  X(vkCmdBindDescriptorSets)        \
  X(vkCmdBindIndexBuffer)           \
  X(vkCmdBindVertexBuffers)         \
  X(vkCmdDraw)                      \
  X(vkCmdDrawIndexed)               \
  X(vkCmdDrawIndirect)              \
  X(vkCmdDrawIndexedIndirect)       \
  X(vkCmdDispatch)                  \
  X(vkCmdCopyBuffer)                \
  X(vkCmdCopyImage)                 \
  X(vkCmdBlitImage)                 \
  X(vkCmdCopyBufferToImage)         \
  X(vkCmdCopyImageToBuffer)         \
  X(vkCmdUpdateBuffer)              \
  X(vkCmdFillBuffer)                \
  X(vkCmdClearColorImage)           \
  X(vkCmdClearDepthStencilImage)    \
  X(vkCmdClearAttachments)          \
  X(vkCmdResolveImage)              \
  X(vkCmdPipelineBarrier)           \
  X(vkCmdPushConstants)             \
  X(vkGetBufferDeviceAddress)       \
  X(vkCmdBeginRendering)            \
  X(vkCmdEndRendering)              \
  X(vkCmdSetCullMode)               \
  X(vkCmdSetDepthTestEnable)        \
  X(vkCmdSetDepthWriteEnable)

#define ZEM_VK_SWAPCHAIN_FUNCTIONS(X) \
  X(vkCreateSwapchainKHR)             \
  X(vkDestroySwapchainKHR)            \
  X(vkGetSwapchainImagesKHR)          \
  X(vkAcquireNextImageKHR)            \
  X(vkQueuePresentKHR)

// Loaded only when the acceleration-structure extension is enabled.
#define ZEM_VK_ACCELERATION_STRUCTURE_FUNCTIONS(X) \
  X(vkCreateAccelerationStructureKHR)              \
  X(vkDestroyAccelerationStructureKHR)             \
  X(vkGetAccelerationStructureBuildSizesKHR)       \
  X(vkGetAccelerationStructureDeviceAddressKHR)    \
  X(vkCmdBuildAccelerationStructuresKHR)

// Loaded only when ray-tracing pipelines are enabled.
#define ZEM_VK_RAY_TRACING_PIPELINE_FUNCTIONS(X) \
  X(vkCreateRayTracingPipelinesKHR)              \
  X(vkGetRayTracingShaderGroupHandlesKHR)        \
  X(vkCmdTraceRaysKHR)

#define ZEM_VK_DECLARE_MEMBER(name) PFN_##name name = nullptr;

struct GlobalFns {
  ZEM_VK_GLOBAL_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};
struct InstanceFns {
  ZEM_VK_INSTANCE_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};
struct SurfaceFns {
  ZEM_VK_SURFACE_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};
struct DebugUtilsFns {
  ZEM_VK_DEBUG_UTILS_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};
struct DeviceFns {
  ZEM_VK_DEVICE_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
  ZEM_VK_ACCELERATION_STRUCTURE_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
  ZEM_VK_RAY_TRACING_PIPELINE_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};
struct SwapchainFns {
  ZEM_VK_SWAPCHAIN_FUNCTIONS(ZEM_VK_DECLARE_MEMBER)
};

// A Vulkan handle together with the functions that act on it.
struct Instance {
  VkInstance handle = VK_NULL_HANDLE;
  InstanceFns fns;
};
struct Device {
  VkDevice handle = VK_NULL_HANDLE;
  DeviceFns fns;
  // Every pipeline is built through it; null builds without one.
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
};

// A Vulkan structure with its type set and every other member zero.
template <typename T>
constexpr T vk_info(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// The standard description of a result code ("A host memory allocation has
// failed."), used as the message of every failed Vulkan call.
std::string_view vk_result_description(VkResult result);
// The error a failed Vulkan call yields.
zem::Error vk_error(VkResult result);
inline std::unexpected<zem::Error> vk_fail(VkResult result) { return std::unexpected(vk_error(result)); }

// Enumerant names without prefix and suffix, for log lines ("B8G8R8A8_SRGB",
// "MAILBOX"); unknown values print as their number.
std::string format_name(VkFormat format);
std::string present_mode_name(VkPresentModeKHR mode);

}  // namespace zem_graphics
