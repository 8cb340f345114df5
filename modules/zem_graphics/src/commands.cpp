/*
 * Thin helpers over the Vulkan functions loaded in Gfx and Device: they record barriers and
 * dynamic rendering, batch descriptor writes, and create layouts, pools, samplers and command
 * buffers. RenderingScope begins rendering when built and ends it when destroyed, so draw commands
 * belong inside its lifetime. DescriptorWriter collects writes and sends them together in update.
 * The create and allocate functions return the raw handle, or the VkResult as an error; nothing
 * here destroys those handles, so that is left to the caller.
 */
#include "zem_graphics/commands.hpp"

namespace zem_graphics {

// Covers mip levels 0 to levels - 1 and array layers 0 to layers - 1. The ignored queue families
// mean no ownership transfer: the barrier orders accesses and changes the layout, and that is all.
void barrier(const Gfx& gfx, VkCommandBuffer cmd, const ImageBarrier& b) {
  auto info = vk_info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  info.srcAccessMask = b.src_access;
  info.dstAccessMask = b.dst_access;
  info.oldLayout = b.from;
  info.newLayout = b.to;
  info.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  info.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  info.image = b.image;
  info.subresourceRange = {b.aspect, 0, b.levels, 0, b.layers};
  gfx.device().fns.vkCmdPipelineBarrier(cmd, b.src_stage, b.dst_stage, 0, 0, nullptr, 0, nullptr, 1, &info);
}

// Buffers have no layout, so this only orders accesses to size bytes from offset; VK_WHOLE_SIZE
// reaches to the buffer's end.
void barrier(const Gfx& gfx, VkCommandBuffer cmd, const BufferBarrier& b) {
  auto info = vk_info<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  info.srcAccessMask = b.src_access;
  info.dstAccessMask = b.dst_access;
  info.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  info.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  info.buffer = b.buffer;
  info.offset = b.offset;
  info.size = b.size;
  gfx.device().fns.vkCmdPipelineBarrier(cmd, b.src_stage, b.dst_stage, 0, 0, nullptr, 1, &info, 0, nullptr);
}

// With no resource named, the dependency covers all memory touched by the given stages and access
// kinds.
void barrier(const Gfx& gfx, VkCommandBuffer cmd, const MemoryBarrier& b) {
  auto info = vk_info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  info.srcAccessMask = b.src_access;
  info.dstAccessMask = b.dst_access;
  gfx.device().fns.vkCmdPipelineBarrier(cmd, b.src_stage, b.dst_stage, 0, 1, &info, 0, nullptr, 0, nullptr);
}

namespace {

// A resolve is set up when a resolve view is given. Colour samples are averaged; depth and stencil
// take sample 0, since stencil values cannot be averaged and sample zero is the mode Vulkan
// guarantees for such resolves.
VkRenderingAttachmentInfo attachment_info(const Attachment& a, bool depth) {
  auto info = vk_info<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  info.imageView = a.view;
  info.imageLayout = a.layout;
  info.loadOp = a.load;
  info.storeOp = a.store;
  info.clearValue = a.clear;
  if (a.resolve) {
    info.resolveMode = depth ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_AVERAGE_BIT;
    info.resolveImageView = a.resolve;
    info.resolveImageLayout = a.resolve_layout;
  }
  return info;
}

}  // namespace

// info points to the three attachment structs on this stack frame; vkCmdBeginRendering reads them
// during the call, so they need not live longer. The command buffer must be recording, and gfx
// must outlive the scope, because the destructor calls through it.
RenderingScope::RenderingScope(const Gfx& gfx, VkCommandBuffer cmd, const RenderingDesc& desc) : gfx_(gfx), cmd_(cmd) {
  VkRenderingAttachmentInfo color{}, depth{}, stencil{};
  auto info = vk_info<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, desc.extent};
  info.layerCount = 1;
  if (desc.color) {
    color = attachment_info(*desc.color, false);
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &color;
  }
  if (desc.depth) {
    depth = attachment_info(*desc.depth, true);
    info.pDepthAttachment = &depth;
  }
  if (desc.stencil) {
    stencil = attachment_info(*desc.stencil, true);
    info.pStencilAttachment = &stencil;
  }
  const DeviceFns& d = gfx.device().fns;
  d.vkCmdBeginRendering(cmd, &info);
  // Without this the caller must set viewport and scissor before drawing with pipelines that leave
  // them dynamic.
  if (desc.full_viewport) {
    const VkViewport viewport{0, 0, float(desc.extent.width), float(desc.extent.height), 0, 1};
    const VkRect2D scissor{{0, 0}, desc.extent};
    d.vkCmdSetViewport(cmd, 0, 1, &viewport);
    d.vkCmdSetScissor(cmd, 0, 1, &scissor);
  }
}

RenderingScope::~RenderingScope() { gfx_.device().fns.vkCmdEndRendering(cmd_); }

// Returns a reference into writes_, which the next added write may invalidate, so callers fill in
// the info pointer at once.
VkWriteDescriptorSet& DescriptorWriter::add_write(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type) {
  auto& w = writes_.emplace_back(vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET));
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  return w;
}

// The write keeps the address of the new element in buffers_ until update, so that container must
// not move its elements as it grows. The same holds for images_, structures_ and
// structure_writes_.
DescriptorWriter& DescriptorWriter::buffer(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
                                           VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range) {
  add_write(set, binding, type).pBufferInfo = &buffers_.emplace_back(VkDescriptorBufferInfo{buffer, offset, range});
  return *this;
}

DescriptorWriter& DescriptorWriter::image(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
                                          VkImageView view, VkImageLayout layout, VkSampler sampler) {
  add_write(set, binding, type).pImageInfo = &images_.emplace_back(VkDescriptorImageInfo{sampler, view, layout});
  return *this;
}

// A plain sampler descriptor ignores the view and layout, so those are passed as null and
// undefined.
DescriptorWriter& DescriptorWriter::sampler(VkDescriptorSet set, std::uint32_t binding, VkSampler sampler) {
  return image(set, binding, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED, sampler);
}

// Acceleration structures travel through pNext: the write points to info, which points to the
// stored handle. Both live in members because a local would be gone by the time update runs.
DescriptorWriter& DescriptorWriter::acceleration(VkDescriptorSet set, std::uint32_t binding,
                                                 VkAccelerationStructureKHR structure) {
  const auto& handle = structures_.emplace_back(structure);
  auto& info = structure_writes_.emplace_back(vk_info<VkWriteDescriptorSetAccelerationStructureKHR>(
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR));
  info.accelerationStructureCount = 1;
  info.pAccelerationStructures = &handle;
  add_write(set, binding, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR).pNext = &info;
  return *this;
}

// Queued writes have no effect until this call. The lists are cleared together because the writes
// point into the others; afterwards the writer can be filled again. Sets used by pending GPU work
// must not be updated unless their binding flags allow it.
void DescriptorWriter::update(const Device& device) {
  if (!writes_.empty()) {
    device.fns.vkUpdateDescriptorSets(device.handle, static_cast<std::uint32_t>(writes_.size()), writes_.data(), 0,
                                      nullptr);
  }
  writes_.clear();
  buffers_.clear();
  images_.clear();
  structures_.clear();
  structure_writes_.clear();
}

// Flags are either absent or one per binding in the same order; a mismatch is a programming error
// and panics. Without flags, the extra struct stays out of the chain.
zem::Result<VkDescriptorSetLayout> create_set_layout(const Device& device,
                                                     std::span<const VkDescriptorSetLayoutBinding> bindings,
                                                     std::span<const VkDescriptorBindingFlags> binding_flags) {
  if (!binding_flags.empty() && binding_flags.size() != bindings.size()) {
    zem::panic("{} binding flags for {} bindings", binding_flags.size(), bindings.size());
  }
  auto flags = vk_info<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
  flags.bindingCount = static_cast<std::uint32_t>(binding_flags.size());
  flags.pBindingFlags = binding_flags.data();
  auto info = vk_info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  if (!binding_flags.empty()) info.pNext = &flags;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateDescriptorSetLayout(device.handle, &info, nullptr, &layout); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return layout;
}

zem::Result<VkPipelineLayout> create_pipeline_layout(const Device& device,
                                                     std::span<const VkDescriptorSetLayout> set_layouts,
                                                     std::span<const VkPushConstantRange> push_ranges) {
  auto info = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = static_cast<std::uint32_t>(set_layouts.size());
  info.pSetLayouts = set_layouts.data();
  info.pushConstantRangeCount = static_cast<std::uint32_t>(push_ranges.size());
  info.pPushConstantRanges = push_ranges.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreatePipelineLayout(device.handle, &info, nullptr, &layout); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return layout;
}

// sizes gives the descriptors per type over all sets, not per set: ten sets with two uniform
// buffers each need max_sets 10 and a count of 20.
zem::Result<VkDescriptorPool> create_descriptor_pool(const Device& device, std::uint32_t max_sets,
                                                     std::span<const VkDescriptorPoolSize> sizes,
                                                     VkDescriptorPoolCreateFlags flags) {
  auto info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  info.flags = flags;
  info.maxSets = max_sets;
  info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateDescriptorPool(device.handle, &info, nullptr, &pool); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return pool;
}

// New queries are in an undefined state and must be reset before their first use.
zem::Result<VkQueryPool> create_timestamp_pool(const Device& device, std::uint32_t count) {
  auto info = vk_info<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = count;
  VkQueryPool pool = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateQueryPool(device.handle, &info, nullptr, &pool); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return pool;
}

// Takes a single set from the pool; an exhausted pool comes back as an error, not as a null set.
zem::Result<VkDescriptorSet> allocate_set(const Device& device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
  auto info = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkAllocateDescriptorSets(device.handle, &info, &set); r != VK_SUCCESS) return vk_fail(r);
  return set;
}

// One filter serves magnification and minification, and one address mode all three axes. max_lod
// must be above 0 for the smaller mip levels to be sampled.
zem::Result<VkSampler> create_sampler(const Device& device, const SamplerDesc& desc) {
  auto info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = desc.filter;
  info.minFilter = desc.filter;
  info.mipmapMode = desc.mipmap;
  info.addressModeU = desc.address;
  info.addressModeV = desc.address;
  info.addressModeW = desc.address;
  info.maxLod = desc.max_lod;
  VkSampler sampler = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateSampler(device.handle, &info, nullptr, &sampler); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return sampler;
}

// The pool belongs to gfx and must not be used from two threads at once; destroying it in shutdown
// also frees the buffers taken from it.
zem::Result<VkCommandBuffer> allocate_command_buffer(const Gfx& gfx) {
  auto info = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  info.commandPool = gfx.command_pool();
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (VkResult r = gfx.device().fns.vkAllocateCommandBuffers(gfx.device().handle, &info, &cmd); r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return cmd;
}

// Each recording may be submitted once. The pool is created with the per-buffer reset flag, so
// beginning a buffer that has finished running resets it implicitly.
zem::Result<void> begin_one_time(const Gfx& gfx, VkCommandBuffer cmd) {
  auto info = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = gfx.device().fns.vkBeginCommandBuffer(cmd, &info); r != VK_SUCCESS) return vk_fail(r);
  return {};
}

}  // namespace zem_graphics
