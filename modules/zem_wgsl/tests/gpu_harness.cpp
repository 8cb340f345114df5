#include "gpu_harness.hpp"

#include <stdexcept>
#include <tuple>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

namespace zem_wgsl::test {

namespace {

template <typename T>
T vk(VkStructureType type) {
  T t{};
  t.sType = type;
  return t;
}

void check(VkResult r, const char* what) {
  if (r != VK_SUCCESS) throw std::runtime_error(fmt::format("{} failed: {}", what, static_cast<int>(r)));
}

}  // namespace

struct ComputeHarness::Impl {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties mem{};

  ~Impl() {
    if (device) {
      vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  std::string init() {
    auto app = vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "zem_wgsl tests";
    app.apiVersion = VK_API_VERSION_1_3;
    auto ici = vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) return "no Vulkan instance";
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance, &n, nullptr);
    std::vector<VkPhysicalDevice> gpus(n);
    vkEnumeratePhysicalDevices(instance, &n, gpus.data());
    for (auto g : gpus) {
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(g, &props);
      if (props.apiVersion < VK_API_VERSION_1_3) continue;
      uint32_t qn = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(g, &qn, nullptr);
      std::vector<VkQueueFamilyProperties> qs(qn);
      vkGetPhysicalDeviceQueueFamilyProperties(g, &qn, qs.data());
      for (uint32_t i = 0; i < qn; ++i) {
        if (qs[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
          gpu = g;
          family = i;
          break;
        }
      }
      if (gpu) break;
    }
    if (!gpu) return "no Vulkan 1.3 device with a compute queue";
    vkGetPhysicalDeviceMemoryProperties(gpu, &mem);
    float prio = 1.0f;
    auto qci = vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    auto features13 = vk<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    features13.dynamicRendering = VK_TRUE;
    auto dci = vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.pNext = &features13;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(gpu, &dci, nullptr, &device) != VK_SUCCESS) return "device creation failed";
    vkGetDeviceQueue(device, family, 0, &queue);
    auto pci = vk<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pci.queueFamilyIndex = family;
    check(vkCreateCommandPool(device, &pci, nullptr, &pool), "vkCreateCommandPool");
    return {};
  }

  // A host-visible buffer with its own memory.
  std::pair<VkBuffer, VkDeviceMemory> host_buffer(VkDeviceSize size, VkBufferUsageFlags usage) const {
    VkBuffer buffer;
    VkDeviceMemory memory;
    auto bci = vk<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = size;
    bci.usage = usage;
    check(vkCreateBuffer(device, &bci, nullptr, &buffer), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    auto mai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = host_memory_type(req.memoryTypeBits);
    check(vkAllocateMemory(device, &mai, nullptr, &memory), "vkAllocateMemory");
    check(vkBindBufferMemory(device, buffer, memory, 0), "vkBindBufferMemory");
    return {buffer, memory};
  }

  VkShaderModule shader_module(const std::vector<uint32_t>& spirv) const {
    auto smci = vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    smci.codeSize = spirv.size() * 4;
    smci.pCode = spirv.data();
    VkShaderModule module;
    check(vkCreateShaderModule(device, &smci, nullptr, &module), "vkCreateShaderModule");
    return module;
  }

  VkCommandBuffer begin_commands() const {
    auto cbai = vk<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cbai.commandPool = pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cb;
    check(vkAllocateCommandBuffers(device, &cbai, &cb), "vkAllocateCommandBuffers");
    auto begin = vk<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    return cb;
  }

  void submit_and_wait(VkCommandBuffer cb) const {
    vkEndCommandBuffer(cb);
    auto si = vk<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    check(vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit");
    check(vkQueueWaitIdle(queue), "vkQueueWaitIdle");
    vkFreeCommandBuffers(device, pool, 1, &cb);
  }

  struct ImageMem {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };

  ImageMem make_image(VkFormat format, uint32_t width, uint32_t height, uint32_t levels, uint32_t layers,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect) const {
    ImageMem m;
    auto ici = vk<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = format;
    ici.extent = {width, height, 1};
    ici.mipLevels = levels;
    ici.arrayLayers = layers;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = usage;
    check(vkCreateImage(device, &ici, nullptr, &m.image), "vkCreateImage");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, m.image, &req);
    auto mai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = host_memory_type(req.memoryTypeBits);
    for (uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if ((req.memoryTypeBits & (1u << i)) &&
          (mem.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
        mai.memoryTypeIndex = i;
        break;
      }
    }
    check(vkAllocateMemory(device, &mai, nullptr, &m.memory), "vkAllocateMemory");
    check(vkBindImageMemory(device, m.image, m.memory, 0), "vkBindImageMemory");
    auto vci = vk<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vci.image = m.image;
    vci.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {aspect, 0, levels, 0, layers};
    check(vkCreateImageView(device, &vci, nullptr, &m.view), "vkCreateImageView");
    return m;
  }

  void destroy(ImageMem& m) const {
    vkDestroyImageView(device, m.view, nullptr);
    vkDestroyImage(device, m.image, nullptr);
    vkFreeMemory(device, m.memory, nullptr);
  }

  static void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, uint32_t levels,
                            uint32_t layers, VkImageLayout from, VkImageLayout to) {
    auto b = vk<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, levels, 0, layers};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  }

  static void host_barrier(VkCommandBuffer cb) {
    auto mb = vk<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
  }

  // A compute pipeline whose one descriptor set holds bindings 0.. of `types`.
  struct Compute {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkShaderModule module = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };

  Compute compute(const std::vector<uint32_t>& spirv, const std::string& entry,
                  const std::vector<VkDescriptorType>& types) const {
    Compute c;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<VkDescriptorPoolSize> sizes;
    for (uint32_t i = 0; i < types.size(); ++i) {
      bindings.push_back({i, types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
      sizes.push_back({types[i], 1});
    }
    auto lci = vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    lci.bindingCount = static_cast<uint32_t>(bindings.size());
    lci.pBindings = bindings.data();
    check(vkCreateDescriptorSetLayout(device, &lci, nullptr, &c.set_layout), "vkCreateDescriptorSetLayout");
    auto plci = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &c.set_layout;
    check(vkCreatePipelineLayout(device, &plci, nullptr, &c.layout), "vkCreatePipelineLayout");
    c.module = shader_module(spirv);
    auto cpci = vk<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    cpci.stage = vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = c.module;
    cpci.stage.pName = entry.c_str();
    cpci.layout = c.layout;
    check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpci, nullptr, &c.pipeline), "vkCreateComputePipelines");
    auto dpci = vk<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpci.maxSets = 1;
    dpci.poolSizeCount = static_cast<uint32_t>(sizes.size());
    dpci.pPoolSizes = sizes.data();
    check(vkCreateDescriptorPool(device, &dpci, nullptr, &c.pool), "vkCreateDescriptorPool");
    auto dsai = vk<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    dsai.descriptorPool = c.pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &c.set_layout;
    check(vkAllocateDescriptorSets(device, &dsai, &c.set), "vkAllocateDescriptorSets");
    return c;
  }

  // Points binding `i` at a buffer or an image view.
  void bind(const Compute& c, uint32_t i, VkDescriptorType type, const VkDescriptorBufferInfo* buffer,
            const VkDescriptorImageInfo* image) const {
    auto w = vk<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = c.set;
    w.dstBinding = i;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pBufferInfo = buffer;
    w.pImageInfo = image;
    vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
  }

  void dispatch(VkCommandBuffer cb, const Compute& c, uint32_t groups) const {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.layout, 0, 1, &c.set, 0, nullptr);
    vkCmdDispatch(cb, groups, 1, 1);
  }

  void destroy(Compute& c) const {
    vkDestroyDescriptorPool(device, c.pool, nullptr);
    vkDestroyPipeline(device, c.pipeline, nullptr);
    vkDestroyShaderModule(device, c.module, nullptr);
    vkDestroyPipelineLayout(device, c.layout, nullptr);
    vkDestroyDescriptorSetLayout(device, c.set_layout, nullptr);
  }

  void copy_in(VkDeviceMemory m, const void* data, size_t size, size_t offset = 0) const {
    void* p;
    check(vkMapMemory(device, m, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory");
    std::memcpy(static_cast<uint8_t*>(p) + offset, data, size);
    vkUnmapMemory(device, m);
  }

  void copy_out(VkDeviceMemory m, void* data, size_t size, size_t offset = 0) const {
    void* p;
    check(vkMapMemory(device, m, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory");
    std::memcpy(data, static_cast<uint8_t*>(p) + offset, size);
    vkUnmapMemory(device, m);
  }

  void free_buffer(std::pair<VkBuffer, VkDeviceMemory> b) const {
    vkDestroyBuffer(device, b.first, nullptr);
    vkFreeMemory(device, b.second, nullptr);
  }

  uint32_t host_memory_type(uint32_t bits) const {
    VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) return i;
    }
    throw std::runtime_error("no host-visible memory");
  }
};

ComputeHarness::~ComputeHarness() = default;

ComputeHarness* ComputeHarness::get(std::string* why) {
  static std::string failure;
  static std::unique_ptr<ComputeHarness> harness = [] {
    auto h = std::make_unique<ComputeHarness>();
    h->impl = std::make_unique<Impl>();
    failure = h->impl->init();
    if (!failure.empty()) h.reset();
    return h;
  }();
  if (!harness && why) *why = failure;
  return harness.get();
}

std::vector<std::vector<uint8_t>> ComputeHarness::run(const std::vector<uint32_t>& spirv, const std::string& entry,
                                                      std::vector<std::vector<uint8_t>> buffers, uint32_t groups) {
  std::vector<std::pair<VkBuffer, VkDeviceMemory>> bufs;
  for (auto& b : buffers) {
    bufs.push_back(impl->host_buffer(std::max<size_t>(b.size(), 16), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
    impl->copy_in(bufs.back().second, b.data(), b.size());
  }
  auto c =
      impl->compute(spirv, entry, std::vector<VkDescriptorType>(buffers.size(), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER));
  for (uint32_t i = 0; i < bufs.size(); ++i) {
    VkDescriptorBufferInfo info{bufs[i].first, 0, VK_WHOLE_SIZE};
    impl->bind(c, i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &info, nullptr);
  }
  VkCommandBuffer cb = impl->begin_commands();
  impl->dispatch(cb, c, groups);
  Impl::host_barrier(cb);
  impl->submit_and_wait(cb);
  for (size_t i = 0; i < bufs.size(); ++i) {
    impl->copy_out(bufs[i].second, buffers[i].data(), buffers[i].size());
    impl->free_buffer(bufs[i]);
  }
  impl->destroy(c);
  return buffers;
}

ComputeHarness::Image ComputeHarness::render(const std::vector<uint32_t>& spirv, const std::string& vs,
                                             const std::string& fs, uint32_t width, uint32_t height,
                                             uint32_t vertex_count) {
  VkDevice d = impl->device;
  auto color = impl->make_image(VK_FORMAT_R32G32B32A32_SFLOAT, width, height, 1, 1,
                                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                VK_IMAGE_ASPECT_COLOR_BIT);
  auto depth = impl->make_image(VK_FORMAT_D32_SFLOAT, width, height, 1, 1,
                                VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                VK_IMAGE_ASPECT_DEPTH_BIT);
  VkDeviceSize color_bytes = VkDeviceSize(width) * height * 16, depth_bytes = VkDeviceSize(width) * height * 4;
  auto readback = impl->host_buffer(color_bytes + depth_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);

  VkShaderModule module = impl->shader_module(spirv);
  auto plci = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  VkPipelineLayout layout;
  check(vkCreatePipelineLayout(d, &plci, nullptr, &layout), "vkCreatePipelineLayout");
  VkPipelineShaderStageCreateInfo stages[2];
  stages[0] = vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = module;
  stages[0].pName = vs.c_str();
  stages[1] = stages[0];
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].pName = fs.c_str();
  auto vin = vk<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto ia = vk<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkViewport viewport{0, 0, float(width), float(height), 0, 1};
  VkRect2D scissor{{0, 0}, {width, height}};
  auto vp = vk<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = 1;
  vp.pViewports = &viewport;
  vp.scissorCount = 1;
  vp.pScissors = &scissor;
  auto rs = vk<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  auto ms = vk<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = vk<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  ds.depthTestEnable = VK_TRUE;
  ds.depthWriteEnable = VK_TRUE;
  ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = 0xF;
  auto cb_state = vk<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb_state.attachmentCount = 1;
  cb_state.pAttachments = &blend;
  VkFormat color_format = VK_FORMAT_R32G32B32A32_SFLOAT;
  auto rendering = vk<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &color_format;
  rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
  auto gpci = vk<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  gpci.pNext = &rendering;
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vin;
  gpci.pInputAssemblyState = &ia;
  gpci.pViewportState = &vp;
  gpci.pRasterizationState = &rs;
  gpci.pMultisampleState = &ms;
  gpci.pDepthStencilState = &ds;
  gpci.pColorBlendState = &cb_state;
  gpci.layout = layout;
  VkPipeline pipeline;
  check(vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gpci, nullptr, &pipeline), "vkCreateGraphicsPipelines");

  VkCommandBuffer cb = impl->begin_commands();
  Impl::image_barrier(cb, color.image, VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  Impl::image_barrier(cb, depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, 1, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  auto color_att = vk<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  color_att.imageView = color.view;
  color_att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color_att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color_att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  auto depth_att = color_att;
  depth_att.imageView = depth.view;
  depth_att.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  depth_att.clearValue.depthStencil = {0.5f, 0};
  auto ri = vk<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  ri.renderArea = scissor;
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &color_att;
  ri.pDepthAttachment = &depth_att;
  vkCmdBeginRendering(cb, &ri);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdDraw(cb, vertex_count, 1, 0, 0);
  vkCmdEndRendering(cb);
  Impl::image_barrier(cb, color.image, VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  Impl::image_barrier(cb, depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, 1, 1, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cb, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.first, 1, &copy);
  copy.bufferOffset = color_bytes;
  copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  vkCmdCopyImageToBuffer(cb, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.first, 1, &copy);
  Impl::host_barrier(cb);
  impl->submit_and_wait(cb);

  Image out;
  out.color.resize(size_t(width) * height * 4);
  out.depth.resize(size_t(width) * height);
  impl->copy_out(readback.second, out.color.data(), color_bytes);
  impl->copy_out(readback.second, out.depth.data(), depth_bytes, color_bytes);

  vkDestroyPipeline(d, pipeline, nullptr);
  vkDestroyPipelineLayout(d, layout, nullptr);
  vkDestroyShaderModule(d, module, nullptr);
  impl->free_buffer(readback);
  impl->destroy(color);
  impl->destroy(depth);
  return out;
}

ComputeHarness::ImageRun ComputeHarness::run_with_images(const std::vector<uint32_t>& spirv, const std::string& entry,
                                                         std::vector<uint8_t> buffer, uint32_t groups) {
  constexpr uint32_t kSize = 4, kLayers = 2, kLevels = 2;
  const VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
  auto sampled =
      impl->make_image(format, kSize, kSize, kLevels, kLayers,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
  auto storage =
      impl->make_image(format, kSize, kSize, 1, 1, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT);

  // Staging data: every level of every layer, tightly packed, level by level.
  std::vector<float> texels;
  std::vector<VkBufferImageCopy> copies;
  for (uint32_t level = 0; level < kLevels; ++level) {
    uint32_t n = kSize >> level;
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
      VkBufferImageCopy c{};
      c.bufferOffset = texels.size() * sizeof(float);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
      c.imageExtent = {n, n, 1};
      copies.push_back(c);
      for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) texels.insert(texels.end(), {float(x), float(y), float(layer), float(level)});
      }
    }
  }
  size_t texel_bytes = texels.size() * sizeof(float);
  size_t image_bytes = size_t(kSize) * kSize * 16;
  auto staging =
      impl->host_buffer(texel_bytes + image_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  auto buf = impl->host_buffer(std::max<size_t>(buffer.size(), 16), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  impl->copy_in(staging.second, texels.data(), texel_bytes);
  impl->copy_in(buf.second, buffer.data(), buffer.size());

  auto c = impl->compute(
      spirv, entry,
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE});
  VkDescriptorBufferInfo binfo{buf.first, 0, VK_WHOLE_SIZE};
  VkDescriptorImageInfo sinfo{VK_NULL_HANDLE, sampled.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo iinfo{VK_NULL_HANDLE, storage.view, VK_IMAGE_LAYOUT_GENERAL};
  impl->bind(c, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &binfo, nullptr);
  impl->bind(c, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, nullptr, &sinfo);
  impl->bind(c, 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, nullptr, &iinfo);

  VkCommandBuffer cb = impl->begin_commands();
  const VkImageAspectFlags color = VK_IMAGE_ASPECT_COLOR_BIT;
  Impl::image_barrier(cb, sampled.image, color, kLevels, kLayers, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkCmdCopyBufferToImage(cb, staging.first, sampled.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         static_cast<uint32_t>(copies.size()), copies.data());
  Impl::image_barrier(cb, sampled.image, color, kLevels, kLayers, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  Impl::image_barrier(cb, storage.image, color, 1, 1, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  impl->dispatch(cb, c, groups);
  Impl::image_barrier(cb, storage.image, color, 1, 1, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy back{};
  back.bufferOffset = texel_bytes;
  back.imageSubresource = {color, 0, 0, 1};
  back.imageExtent = {kSize, kSize, 1};
  vkCmdCopyImageToBuffer(cb, storage.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.first, 1, &back);
  Impl::host_barrier(cb);
  impl->submit_and_wait(cb);

  ImageRun out;
  out.buffer.resize(buffer.size());
  out.image.resize(size_t(kSize) * kSize * 4);
  impl->copy_out(buf.second, out.buffer.data(), buffer.size());
  impl->copy_out(staging.second, out.image.data(), image_bytes, texel_bytes);

  impl->destroy(c);
  impl->free_buffer(staging);
  impl->free_buffer(buf);
  impl->destroy(sampled);
  impl->destroy(storage);
  return out;
}

}  // namespace zem_wgsl::test
