/*
 * Turns the three WGSL stages into a ray-tracing pipeline with its binding table, and records the
 * trace. `ray_tracing_new` compiles the shaders and hands the words to `create_ray_pipeline`,
 * which makes modules, layout, pipeline and table in that order and unwinds them in reverse on
 * failure. The resulting `RayTracing` owns these objects, and `dispatch_water_rays` reads its
 * pipeline, layout and three table regions. The stage order raygen, miss, closest hit is shared by
 * modules, group handles and table offsets.
 */
#include "zem_radiance/pipeline.hpp"

#include <cstring>

#include "zem_graphics/acceleration.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/pipeline.hpp"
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
    // The loop index serves as the `RayStage` value, the name index and the slot in `stages`, so
    // all three must keep the same order.
    auto words = zem_wgsl::compile_wgsl(ray_shader_source(static_cast<RayStage>(i)), kRaySourceNames[i]);
    if (!words) return zem::fail(std::move(words));
    out.stages[i] = std::move(*words);
  }
  return out;
}

zem::Result<RayTracing> ray_tracing_new(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts) {
  // Compilation comes before the device checks, so a shader error is reported even on a device
  // without ray tracing.
  auto words = ray_shader_sources();
  if (!words) return zem::fail(std::move(words));
  return create_ray_pipeline(gfx, set_layouts, *words);
}

namespace {

// Null entries are skipped, so this also handles an array that was only partly filled when module
// creation failed.
void destroy_modules(const Gfx& gfx, std::array<VkShaderModule, 3>& modules) {
  for (VkShaderModule& m : modules) {
    if (m) gfx.device().fns.vkDestroyShaderModule(gfx.device().handle, m, nullptr);
    m = VK_NULL_HANDLE;
  }
}

}  // namespace

zem::Result<RayTracing> create_ray_pipeline(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts,
                                            const RayShaderWords& words) {
  // 1-3: what the device and the modules must offer.
  if (!gfx.features().ray_tracing_pipeline) {
    return std::unexpected(ray_error("ray-tracing extensions and features are unavailable"));
  }
  // A handle size of 0 would leave nothing to write into the table, and the raygen shader needs a
  // recursion depth of at least 1 to trace a ray.
  if (gfx.ray_tracing_limits().shader_group_handle_size == 0 || gfx.ray_tracing_limits().max_ray_recursion_depth == 0) {
    return std::unexpected(ray_error("ray-tracing pipeline properties are unavailable"));
  }
  // All three stages are checked before the first Vulkan object is made, so these returns have
  // nothing to undo.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto fits = check_ray_module(words.stages[i], kRayStageNames[i], gfx.features().geometry_shader); !fits) {
      return std::unexpected(ray_error(fits.error().to_string()));
    }
  }
  const DeviceFns& d = gfx.device().fns;
  VkDevice dev = gfx.device().handle;
  RayTracing state;

  // 4: modules.
  for (std::size_t i = 0; i < 3; ++i) {
    auto module = zem_graphics::pipeline::create_spirv_module(gfx, words.stages[i]);
    if (!module) {
      destroy_modules(gfx, state.modules);
      return zem::fail(std::move(module));
    }
    state.modules[i] = *module;
  }
  // 5: layout.
  auto pipeline_layout = create_pipeline_layout(gfx.device(), set_layouts);
  if (!pipeline_layout) {
    destroy_modules(gfx, state.modules);
    return zem::fail(std::move(pipeline_layout));
  }
  state.layout = *pipeline_layout;
  // The undo steps are chained: each destroys its own object and then calls the one before it. A
  // new creation step needs its own link here, or a later failure would leak its object.
  auto undo_layout = [&] {
    d.vkDestroyPipelineLayout(dev, state.layout, nullptr);
    destroy_modules(gfx, state.modules);
  };

  // 6: pipeline.
  auto pipeline = zem_graphics::pipeline::create_ray_tracing_pipeline(
      gfx.device(), {state.modules[0], state.modules[1], state.modules[2]}, state.layout);
  if (!pipeline) {
    undo_layout();
    return zem::fail(std::move(pipeline));
  }
  state.pipeline = *pipeline;
  auto undo_pipeline = [&] {
    d.vkDestroyPipeline(dev, state.pipeline, nullptr);
    undo_layout();
  };

  // 7: group handles.
  const std::uint32_t h = gfx.ray_tracing_limits().shader_group_handle_size;
  // Vulkan returns the handles tightly packed, without the table's padding. With a 32-byte handle
  // this is 96 bytes, and the miss handle is bytes 32 to 63.
  std::vector<std::byte> handles(std::size_t{3} * h);
  // Asks for 3 groups starting at group 0; group i is the handle that goes into region i below.
  if (VkResult r = d.vkGetRayTracingShaderGroupHandlesKHR(dev, state.pipeline, 0, 3, handles.size(), handles.data());
      r != VK_SUCCESS) {
    undo_pipeline();
    return vk_fail(r);
  }

  // 8: the binding table, written once through its mapping.
  const SbtLayout layout = sbt_layout(h, gfx.ray_tracing_limits().shader_group_handle_alignment,
                                      gfx.ray_tracing_limits().shader_group_base_alignment);
  auto table = create_buffer(gfx, layout.size,
                             VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                             MemoryUse::Upload, "ray shader binding table", false);
  if (!table) {
    undo_pipeline();
    return zem::fail(std::move(table));
  }
  const std::array<std::uint64_t, 3> offsets = {layout.raygen_offset, layout.miss_offset, layout.hit_offset};
  for (std::size_t i = 0; i < 3; ++i) {
    // Spreads the packed handles out to the aligned offsets. With 32-byte handles, handle
    // alignment 32 and base alignment 64, bytes 0, 32 and 64 go to 0, 64 and 128.
    write_buffer(*table, offsets[i], std::span(handles).subspan(i * h, h));
  }

  // 9-10: regions.
  const std::uint64_t address = buffer_address(gfx.device(), table->buffer);
  // The offsets are aligned only relative to the buffer's start, so the start has to be a multiple
  // of the base alignment too.
  if (address % std::max<std::uint32_t>(gfx.ray_tracing_limits().shader_group_base_alignment, 1) != 0) {
    destroy_buffer(*table, gfx);
    undo_pipeline();
    return std::unexpected(ray_error("ray SBT allocation is not base-aligned"));
  }
  state.binding_table = *table;
  // Each region holds a single record, so its size equals its stride; for raygen Vulkan requires
  // the two to be equal.
  state.raygen = {address + layout.raygen_offset, layout.stride, layout.stride};
  state.miss = {address + layout.miss_offset, layout.stride, layout.stride};
  state.hit = {address + layout.hit_offset, layout.stride, layout.stride};
  return state;
}

// The GPU must have finished every trace that uses this state. Pipeline, layout and modules are
// nulled as they go, so a repeated call skips them.
void destroy_ray_tracing(RayTracing& state, const Gfx& gfx) {
  destroy_buffer(state.binding_table, gfx);
  if (state.pipeline) gfx.device().fns.vkDestroyPipeline(gfx.device().handle, state.pipeline, nullptr);
  if (state.layout) gfx.device().fns.vkDestroyPipelineLayout(gfx.device().handle, state.layout, nullptr);
  state.pipeline = VK_NULL_HANDLE;
  state.layout = VK_NULL_HANDLE;
  destroy_modules(gfx, state.modules);
}

// Vulkan allows a trace only outside a render pass, so `cmd` must not be inside one. The target
// image has to be ready for shader writes beforehand, since no barrier is recorded here.
zem::Result<void> dispatch_water_rays(const RayTracing& state, const Gfx& gfx, VkCommandBuffer cmd,
                                      std::span<const VkDescriptorSet> sets, std::uint32_t width,
                                      std::uint32_t height) {
  if (sets.empty() || width == 0 || height == 0) {
    return std::unexpected(ray_error("ray dispatch has incomplete descriptors or extent"));
  }
  const DeviceFns& d = gfx.device().fns;
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, state.pipeline);
  // The sets are bound from set 0 upwards and must be compatible with the layouts given when the
  // pipeline was created. No dynamic offsets are passed.
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, state.layout, 0,
                            static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  auto region = [](const SbtRegion& r) { return VkStridedDeviceAddressRegionKHR{r.address, r.stride, r.size}; };
  const VkStridedDeviceAddressRegionKHR raygen = region(state.raygen);
  const VkStridedDeviceAddressRegionKHR miss = region(state.miss);
  const VkStridedDeviceAddressRegionKHR hit = region(state.hit);
  // The pipeline has no callable shaders, but the command still takes a pointer to a region, so it
  // gets a zeroed one.
  const VkStridedDeviceAddressRegionKHR callable{};
  // A depth of 1 gives one raygen invocation per pixel: 64 x 64 makes 4096.
  d.vkCmdTraceRaysKHR(cmd, &raygen, &miss, &hit, &callable, width, height, 1);
  return {};
}

}  // namespace zem_radiance
