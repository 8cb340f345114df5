// Pieces shared by the files of the shadow volumes' GPU side.
#pragma once

#include <optional>
#include <vector>

#include "zem_base/log.hpp"
#include "zem_shadow/vulkan.hpp"

namespace zem_shadow::detail {

inline auto vulkan_log() { return zem::log::target("zem_shadow::vulkan"); }

// One graphics pipeline for dynamic rendering; viewport and scissor
// dynamic, no culling, counter-clockwise front faces, depth writes off.
struct ShadowPipelineDesc {
  const char* fragment_entry = nullptr;  // none: no fragment stage
  const char* vertex_entry = "vs_volume";
  std::uint32_t vertex_stride = 0;                                  // 0: no vertex input
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attributes;  // (location, offset), RGBA32F
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
  VkCompareOp depth_compare = VK_COMPARE_OP_LESS;
  VkFormat color_format = VK_FORMAT_R8G8B8A8_UNORM;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  VkFormat stencil_format = VK_FORMAT_UNDEFINED;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  bool stencil_test = false;
  VkStencilOpState front{};
  VkStencilOpState back{};
  std::optional<VkPipelineColorBlendAttachmentState> blend;  // none: blending off, nothing written
  bool depth_test = false;
  bool depth_clamp = false;
};

zem::Result<VkPipeline> create_shadow_pipeline(const Gfx& gfx, VkShaderModule module, VkPipelineLayout layout,
                                               const ShadowPipelineDesc& desc);

// One descriptor set with `buffers.size()` storage buffers at bindings 0..n-1.
zem::Result<VkDescriptorSet> allocate_storage_set(const Gfx& gfx, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                                                  std::span<const VkBuffer> buffers);

inline std::uint64_t buffer_handle(VkBuffer b) { return reinterpret_cast<std::uint64_t>(b); }
inline VkBuffer buffer_from_handle(std::uint64_t h) { return reinterpret_cast<VkBuffer>(h); }

}  // namespace zem_shadow::detail
