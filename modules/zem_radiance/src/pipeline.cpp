#include "zem_radiance/pipeline.hpp"

#include <cstring>

#include "zem_radiance/acceleration.hpp"
#include "zem_radiance/layout.hpp"
#include "zem_wgsl/wgsl.hpp"

namespace zem_radiance {

using namespace zem_graphics;
using namespace zem_graphics::resources;

zem::Error ray_error(std::string_view message) { return zem::Error(std::string(message)); }

zem::Result<RayShaderWords> ray_shader_sources() {
  RayShaderWords out;
  for (std::size_t i = 0; i < 3; ++i) {
    auto words = zem_wgsl::compile_wgsl(ray_shader_source(static_cast<RayStage>(i)), kRaySourceNames[i]);
    if (!words) return std::unexpected(std::move(words.error()));
    out.stages[i] = std::move(*words);
  }
  return out;
}

zem::Result<RayTracing> ray_tracing_new(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts) {
  auto words = ray_shader_sources();
  if (!words) return std::unexpected(std::move(words.error()));
  return create_ray_pipeline(gfx, set_layouts, *words);
}

namespace {

void destroy_modules(const Gfx& gfx, std::array<VkShaderModule, 3>& modules) {
  for (VkShaderModule& m : modules) {
    if (m) gfx.device.fns.vkDestroyShaderModule(gfx.device.handle, m, nullptr);
    m = VK_NULL_HANDLE;
  }
}

}  // namespace

zem::Result<RayTracing> create_ray_pipeline(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts,
                                            const RayShaderWords& words) {
  // 1-3: what the device and the modules must offer.
  if (!gfx.ray_tracing_pipeline) {
    return std::unexpected(ray_error("ray-tracing extensions and features are unavailable"));
  }
  if (gfx.shader_group_handle_size == 0 || gfx.max_ray_recursion_depth == 0) {
    return std::unexpected(ray_error("ray-tracing pipeline properties are unavailable"));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto fits = check_ray_module(words.stages[i], kRayStageNames[i], gfx.geometry_shader); !fits) {
      return std::unexpected(ray_error(fits.error().to_string()));
    }
  }
  const DeviceFns& d = gfx.device.fns;
  VkDevice dev = gfx.device.handle;
  RayTracing state;

  // 4: modules.
  for (std::size_t i = 0; i < 3; ++i) {
    auto info = vk_info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = words.stages[i].size() * sizeof(std::uint32_t);
    info.pCode = words.stages[i].data();
    if (VkResult r = d.vkCreateShaderModule(dev, &info, nullptr, &state.modules[i]); r != VK_SUCCESS) {
      destroy_modules(gfx, state.modules);
      return vk_fail(r);
    }
  }
  // 5: layout.
  auto layout_info = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = static_cast<std::uint32_t>(set_layouts.size());
  layout_info.pSetLayouts = set_layouts.data();
  if (VkResult r = d.vkCreatePipelineLayout(dev, &layout_info, nullptr, &state.layout); r != VK_SUCCESS) {
    destroy_modules(gfx, state.modules);
    return vk_fail(r);
  }
  auto undo_layout = [&] {
    d.vkDestroyPipelineLayout(dev, state.layout, nullptr);
    destroy_modules(gfx, state.modules);
  };

  // 6: pipeline.
  constexpr std::array<VkShaderStageFlagBits, 3> kStages = {
      VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_MISS_BIT_KHR, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR};
  std::array<VkPipelineShaderStageCreateInfo, 3> stages{};
  for (std::size_t i = 0; i < 3; ++i) {
    stages[i] = vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[i].stage = kStages[i];
    stages[i].module = state.modules[i];
    stages[i].pName = "main";
  }
  std::array<VkRayTracingShaderGroupCreateInfoKHR, 3> groups{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    groups[i] =
        vk_info<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
    groups[i].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    groups[i].generalShader = i;
    groups[i].closestHitShader = VK_SHADER_UNUSED_KHR;
    groups[i].anyHitShader = VK_SHADER_UNUSED_KHR;
    groups[i].intersectionShader = VK_SHADER_UNUSED_KHR;
  }
  groups[2].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
  groups[2].generalShader = VK_SHADER_UNUSED_KHR;
  groups[2].closestHitShader = 2;
  auto info = vk_info<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
  info.stageCount = 3;
  info.pStages = stages.data();
  info.groupCount = 3;
  info.pGroups = groups.data();
  info.maxPipelineRayRecursionDepth = 1;
  info.layout = state.layout;
  if (VkResult r =
          d.vkCreateRayTracingPipelinesKHR(dev, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &state.pipeline);
      r != VK_SUCCESS) {
    undo_layout();
    return std::unexpected(ray_error(fmt::format("creating ray-tracing pipeline: {}", vk_result_description(r))));
  }
  auto undo_pipeline = [&] {
    d.vkDestroyPipeline(dev, state.pipeline, nullptr);
    undo_layout();
  };

  // 7: group handles.
  const std::uint32_t h = gfx.shader_group_handle_size;
  std::vector<std::byte> handles(std::size_t{3} * h);
  if (VkResult r = d.vkGetRayTracingShaderGroupHandlesKHR(dev, state.pipeline, 0, 3, handles.size(), handles.data());
      r != VK_SUCCESS) {
    undo_pipeline();
    return vk_fail(r);
  }

  // 8: the binding table, written once through its mapping.
  const SbtLayout layout = sbt_layout(h, gfx.shader_group_handle_alignment, gfx.shader_group_base_alignment);
  auto table = create_buffer(gfx, layout.size,
                             VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                             MemoryUse::Upload, "ray shader binding table", false);
  if (!table) {
    undo_pipeline();
    return std::unexpected(std::move(table.error()));
  }
  const std::array<std::uint64_t, 3> offsets = {layout.raygen_offset, layout.miss_offset, layout.hit_offset};
  for (std::size_t i = 0; i < 3; ++i) {
    write_buffer(*table, offsets[i], std::span(handles).subspan(i * h, h));
  }

  // 9-10: regions.
  const std::uint64_t address = buffer_address(gfx, *table);
  if (address % std::max<std::uint32_t>(gfx.shader_group_base_alignment, 1) != 0) {
    destroy_buffer(*table, gfx);
    undo_pipeline();
    return std::unexpected(ray_error("ray SBT allocation is not base-aligned"));
  }
  state.binding_table = *table;
  state.raygen = {address + layout.raygen_offset, layout.stride, layout.stride};
  state.miss = {address + layout.miss_offset, layout.stride, layout.stride};
  state.hit = {address + layout.hit_offset, layout.stride, layout.stride};
  return state;
}

void destroy_ray_tracing(RayTracing& state, const Gfx& gfx) {
  destroy_buffer(state.binding_table, gfx);
  if (state.pipeline) gfx.device.fns.vkDestroyPipeline(gfx.device.handle, state.pipeline, nullptr);
  if (state.layout) gfx.device.fns.vkDestroyPipelineLayout(gfx.device.handle, state.layout, nullptr);
  state.pipeline = VK_NULL_HANDLE;
  state.layout = VK_NULL_HANDLE;
  destroy_modules(gfx, state.modules);
}

zem::Result<void> dispatch_water_rays(const RayTracing& state, const Gfx& gfx, VkCommandBuffer cmd,
                                      std::span<const VkDescriptorSet> sets, std::uint32_t width,
                                      std::uint32_t height) {
  if (sets.empty() || width == 0 || height == 0) {
    return std::unexpected(ray_error("ray dispatch has incomplete descriptors or extent"));
  }
  const DeviceFns& d = gfx.device.fns;
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, state.pipeline);
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, state.layout, 0,
                            static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  auto region = [](const SbtRegion& r) { return VkStridedDeviceAddressRegionKHR{r.address, r.stride, r.size}; };
  const VkStridedDeviceAddressRegionKHR raygen = region(state.raygen);
  const VkStridedDeviceAddressRegionKHR miss = region(state.miss);
  const VkStridedDeviceAddressRegionKHR hit = region(state.hit);
  const VkStridedDeviceAddressRegionKHR callable{};
  d.vkCmdTraceRaysKHR(cmd, &raygen, &miss, &hit, &callable, width, height, 1);
  return {};
}

}  // namespace zem_radiance
