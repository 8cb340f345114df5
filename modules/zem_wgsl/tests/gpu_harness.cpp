#include "gpu_harness.hpp"

#include <stdexcept>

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
    auto dci = vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(gpu, &dci, nullptr, &device) != VK_SUCCESS) return "device creation failed";
    vkGetDeviceQueue(device, family, 0, &queue);
    auto pci = vk<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pci.queueFamilyIndex = family;
    check(vkCreateCommandPool(device, &pci, nullptr, &pool), "vkCreateCommandPool");
    return {};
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
  VkDevice d = impl->device;
  size_t n = buffers.size();
  std::vector<VkBuffer> bufs(n);
  std::vector<VkDeviceMemory> mems(n);
  for (size_t i = 0; i < n; ++i) {
    auto bci = vk<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = std::max<size_t>(buffers[i].size(), 16);
    bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    check(vkCreateBuffer(d, &bci, nullptr, &bufs[i]), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d, bufs[i], &req);
    auto mai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = impl->host_memory_type(req.memoryTypeBits);
    check(vkAllocateMemory(d, &mai, nullptr, &mems[i]), "vkAllocateMemory");
    check(vkBindBufferMemory(d, bufs[i], mems[i], 0), "vkBindBufferMemory");
    void* p;
    check(vkMapMemory(d, mems[i], 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory");
    std::memcpy(p, buffers[i].data(), buffers[i].size());
    vkUnmapMemory(d, mems[i]);
  }
  std::vector<VkDescriptorSetLayoutBinding> bindings(n);
  for (uint32_t i = 0; i < n; ++i) {
    bindings[i] = {i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  }
  auto lci = vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  lci.bindingCount = static_cast<uint32_t>(n);
  lci.pBindings = bindings.data();
  VkDescriptorSetLayout set_layout;
  check(vkCreateDescriptorSetLayout(d, &lci, nullptr, &set_layout), "vkCreateDescriptorSetLayout");
  auto plci = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &set_layout;
  VkPipelineLayout layout;
  check(vkCreatePipelineLayout(d, &plci, nullptr, &layout), "vkCreatePipelineLayout");
  auto smci = vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  smci.codeSize = spirv.size() * 4;
  smci.pCode = spirv.data();
  VkShaderModule module;
  check(vkCreateShaderModule(d, &smci, nullptr, &module), "vkCreateShaderModule");
  auto cpci = vk<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  cpci.stage = vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cpci.stage.module = module;
  cpci.stage.pName = entry.c_str();
  cpci.layout = layout;
  VkPipeline pipeline;
  check(vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline), "vkCreateComputePipelines");
  VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, static_cast<uint32_t>(n)};
  auto dpci = vk<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dpci.maxSets = 1;
  dpci.poolSizeCount = 1;
  dpci.pPoolSizes = &ps;
  VkDescriptorPool dpool;
  check(vkCreateDescriptorPool(d, &dpci, nullptr, &dpool), "vkCreateDescriptorPool");
  auto dsai = vk<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  dsai.descriptorPool = dpool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &set_layout;
  VkDescriptorSet set;
  check(vkAllocateDescriptorSets(d, &dsai, &set), "vkAllocateDescriptorSets");
  std::vector<VkDescriptorBufferInfo> infos(n);
  std::vector<VkWriteDescriptorSet> writes(n);
  for (uint32_t i = 0; i < n; ++i) {
    infos[i] = {bufs[i], 0, VK_WHOLE_SIZE};
    writes[i] = vk<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(d, static_cast<uint32_t>(n), writes.data(), 0, nullptr);
  auto cbai = vk<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  cbai.commandPool = impl->pool;
  cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbai.commandBufferCount = 1;
  VkCommandBuffer cb;
  check(vkAllocateCommandBuffers(d, &cbai, &cb), "vkAllocateCommandBuffers");
  auto cbbi = vk<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &cbbi);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  vkCmdDispatch(cb, groups, 1, 1);
  auto mb = vk<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
  vkEndCommandBuffer(cb);
  auto si = vk<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  check(vkQueueSubmit(impl->queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit");
  check(vkQueueWaitIdle(impl->queue), "vkQueueWaitIdle");
  for (size_t i = 0; i < n; ++i) {
    void* p;
    check(vkMapMemory(d, mems[i], 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory");
    std::memcpy(buffers[i].data(), p, buffers[i].size());
    vkUnmapMemory(d, mems[i]);
  }
  vkFreeCommandBuffers(d, impl->pool, 1, &cb);
  vkDestroyDescriptorPool(d, dpool, nullptr);
  vkDestroyPipeline(d, pipeline, nullptr);
  vkDestroyShaderModule(d, module, nullptr);
  vkDestroyPipelineLayout(d, layout, nullptr);
  vkDestroyDescriptorSetLayout(d, set_layout, nullptr);
  for (size_t i = 0; i < n; ++i) {
    vkDestroyBuffer(d, bufs[i], nullptr);
    vkFreeMemory(d, mems[i], nullptr);
  }
  return buffers;
}

}  // namespace zem_wgsl::test
