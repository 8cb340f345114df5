// Recording vocabulary every pass shares: typed barriers, a rendering scope
// over colour, depth and stencil attachments, and a descriptor writer. Passes
// describe what they need in these records; only the device layer fills
// Vulkan's structures.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// ---- barriers ----

// A layout change and/or a memory dependency on some levels and layers of
// an image (no queue transfer).
struct ImageBarrier {
  VkImage image = VK_NULL_HANDLE;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageLayout from = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout to = VK_IMAGE_LAYOUT_UNDEFINED;
  VkPipelineStageFlags src_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  VkAccessFlags src_access = 0;
  VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  VkAccessFlags dst_access = 0;
  std::uint32_t levels = 1;
  std::uint32_t layers = 1;
};

// A memory dependency on a range of a buffer (the whole buffer by default).
struct BufferBarrier {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkPipelineStageFlags src_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  VkAccessFlags src_access = 0;
  VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  VkAccessFlags dst_access = 0;
  VkDeviceSize offset = 0;
  VkDeviceSize size = VK_WHOLE_SIZE;
};

// A memory dependency on everything (for instance, before the CPU reads
// mapped memory the GPU wrote: dst_stage HOST, dst_access HOST_READ).
struct MemoryBarrier {
  VkPipelineStageFlags src_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  VkAccessFlags src_access = 0;
  VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  VkAccessFlags dst_access = 0;
};

void barrier(const Gfx& gfx, VkCommandBuffer cmd, const ImageBarrier& b);
void barrier(const Gfx& gfx, VkCommandBuffer cmd, const BufferBarrier& b);
void barrier(const Gfx& gfx, VkCommandBuffer cmd, const MemoryBarrier& b);

// ---- rendering scope ----

// One attachment of a rendering scope. With a resolve view, the multisampled
// attachment is resolved into it at the end (average for colour, sample 0
// for depth).
struct Attachment {
  VkImageView view = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD;
  VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE;
  VkClearValue clear{};
  VkImageView resolve = VK_NULL_HANDLE;
  VkImageLayout resolve_layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

struct RenderingDesc {
  VkExtent2D extent{0, 0};
  std::optional<Attachment> color;
  std::optional<Attachment> depth;
  std::optional<Attachment> stencil;
  // Sets the viewport and scissor to the whole extent.
  bool full_viewport = true;
};

// Dynamic rendering from construction to destruction.
class RenderingScope {
public:
  RenderingScope(const Gfx& gfx, VkCommandBuffer cmd, const RenderingDesc& desc);
  ~RenderingScope();
  RenderingScope(const RenderingScope&) = delete;
  RenderingScope& operator=(const RenderingScope&) = delete;

private:
  const Gfx& gfx_;
  VkCommandBuffer cmd_;
};

// ---- descriptors ----

// Collects descriptor writes and applies them in one update.
class DescriptorWriter {
public:
  DescriptorWriter& buffer(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type, VkBuffer buffer,
                           VkDeviceSize offset = 0, VkDeviceSize range = VK_WHOLE_SIZE);
  DescriptorWriter& image(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type, VkImageView view,
                          VkImageLayout layout, VkSampler sampler = VK_NULL_HANDLE);
  // A sampler alone (a SAMPLER binding).
  DescriptorWriter& sampler(VkDescriptorSet set, std::uint32_t binding, VkSampler sampler);
  // An acceleration structure (an ACCELERATION_STRUCTURE_KHR binding).
  DescriptorWriter& acceleration(VkDescriptorSet set, std::uint32_t binding, VkAccelerationStructureKHR structure);
  // Applies every collected write and forgets them.
  void update(const Device& device);

private:
  // One write of one descriptor; the caller points it at its info record.
  VkWriteDescriptorSet& add_write(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type);

  // Deques: the writes point into them, and growing must not move them.
  std::deque<VkDescriptorBufferInfo> buffers_;
  std::deque<VkDescriptorImageInfo> images_;
  std::deque<VkAccelerationStructureKHR> structures_;
  std::deque<VkWriteDescriptorSetAccelerationStructureKHR> structure_writes_;
  std::vector<VkWriteDescriptorSet> writes_;
};

// A descriptor set layout over the bindings; the caller destroys it. Binding
// flags, when given, hold one entry per binding (PARTIALLY_BOUND for a
// resource that exists only later).
zem::Result<VkDescriptorSetLayout> create_set_layout(const Device& device,
                                                     std::span<const VkDescriptorSetLayoutBinding> bindings,
                                                     std::span<const VkDescriptorBindingFlags> binding_flags = {});

// A pipeline layout over set layouts and push-constant ranges; the caller
// destroys it.
zem::Result<VkPipelineLayout> create_pipeline_layout(const Device& device,
                                                     std::span<const VkDescriptorSetLayout> set_layouts,
                                                     std::span<const VkPushConstantRange> push_ranges = {});

// A descriptor pool for `max_sets` sets of these sizes; the caller destroys it.
zem::Result<VkDescriptorPool> create_descriptor_pool(const Device& device, std::uint32_t max_sets,
                                                     std::span<const VkDescriptorPoolSize> sizes,
                                                     VkDescriptorPoolCreateFlags flags = 0);

// A pool of `count` timestamp queries; the caller destroys it.
zem::Result<VkQueryPool> create_timestamp_pool(const Device& device, std::uint32_t count);

// One set of the layout from the pool.
zem::Result<VkDescriptorSet> allocate_set(const Device& device, VkDescriptorPool pool, VkDescriptorSetLayout layout);

// ---- samplers ----

struct SamplerDesc {
  VkFilter filter = VK_FILTER_LINEAR;  // magnification and minification
  VkSamplerMipmapMode mipmap = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;  // all three axes
  float max_lod = 0.0f;
};

// A sampler; the caller destroys it.
zem::Result<VkSampler> create_sampler(const Device& device, const SamplerDesc& desc);

// ---- command buffers ----

// A primary command buffer from the Gfx's pool; the caller frees it.
zem::Result<VkCommandBuffer> allocate_command_buffer(const Gfx& gfx);

// Begins recording a command buffer that is submitted once.
zem::Result<void> begin_one_time(const Gfx& gfx, VkCommandBuffer cmd);

}  // namespace zem_graphics
