/*
 * Turns pipeline descriptions and shader code into Vulkan pipelines and shader modules. For
 * graphics, a GraphicsPipelineState expands the description into the linked create structures and
 * create_graphics_pipeline passes them to the driver; compute and ray tracing fill theirs in
 * place. WGSL source is compiled to SPIR-V words first and then takes the same path as ready-made
 * SPIR-V. Failures come back as results, and the caller owns every handle returned.
 */
#include "zem_graphics/pipeline.hpp"

#include <array>

#include "zem_wgsl/wgsl.hpp"

namespace zem_graphics::pipeline {

VkPipelineColorBlendAttachmentState blend_state(BlendMode mode) {
  VkPipelineColorBlendAttachmentState s{};
  s.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (mode == BlendMode::Opaque) return s;
  s.blendEnable = VK_TRUE;
  s.srcColorBlendFactor = mode == BlendMode::Alpha ? VK_BLEND_FACTOR_SRC_ALPHA : VK_BLEND_FACTOR_ONE;
  s.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  s.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha adds up as coverage in both blended cases: 0.5 over 0.5 gives 0.5 + 0.25 = 0.75.
  s.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  s.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  s.alphaBlendOp = VK_BLEND_OP_ADD;
  return s;
}

// Fills the members and links them by pointer into `info`. Those pointers lead to this object's
// own fields, so it must stay in place and alive until the pipeline is created. The entry names
// are not copied and must live as long.
GraphicsPipelineState::GraphicsPipelineState(const PipelineDesc& desc, VkShaderModule fragment_module,
                                             const VertexLayout* instance_layout) {
  auto stage = vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
  stage.module = desc.vertex_module;
  stage.pName = desc.vertex_entry;
  stages.push_back(stage);
  // Without a fragment entry the pipeline has a vertex stage only and fragment_module is ignored.
  if (desc.fragment_entry) {
    stage.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stage.module = fragment_module;
    stage.pName = desc.fragment_entry;
    stages.push_back(stage);
  }

  // Adds one vertex buffer binding and its attributes. Both layouts feed the same attribute list,
  // so their shader locations must not overlap.
  auto add_layout = [&](const VertexLayout& layout, std::uint32_t binding, VkVertexInputRate rate) {
    bindings.push_back({binding, layout.stride, rate});
    for (const auto& a : layout.attributes) attributes.push_back({a.location, binding, a.format, a.offset});
  };
  if (desc.vertex_layout) add_layout(*desc.vertex_layout, 0, VK_VERTEX_INPUT_RATE_VERTEX);
  // Instance data sits at binding 1 even when there is no vertex layout, so the binding number to
  // use while drawing does not shift.
  if (instance_layout) add_layout(*instance_layout, 1, VK_VERTEX_INPUT_RATE_INSTANCE);
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  // Taken only after both layouts are in, because a push_back can move the vector's storage.
  vertex_input.pVertexBindingDescriptions = bindings.empty() ? nullptr : bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.empty() ? nullptr : attributes.data();

  input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  input_assembly.topology = desc.topology;
  input_assembly.primitiveRestartEnable = VK_FALSE;

  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are given. The rectangles are dynamic state and must be set on the command
  // buffer before drawing.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rasterization.depthClampEnable = desc.depth_clamp ? VK_TRUE : VK_FALSE;
  rasterization.rasterizerDiscardEnable = VK_FALSE;
  rasterization.polygonMode = desc.polygon_mode;
  rasterization.cullMode = desc.cull_mode;
  rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rasterization.depthBiasEnable = VK_FALSE;
  // Vulkan allows no other width unless the wide-lines feature is enabled.
  rasterization.lineWidth = 1.0f;

  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = desc.samples;
  multisample.sampleShadingEnable = VK_FALSE;

  depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depth_stencil.depthTestEnable = desc.depth_test;
  depth_stencil.depthWriteEnable = desc.depth_write;
  depth_stencil.depthCompareOp = desc.depth_compare;
  depth_stencil.depthBoundsTestEnable = VK_FALSE;
  depth_stencil.stencilTestEnable = desc.stencil ? VK_TRUE : VK_FALSE;
  if (desc.stencil) {
    depth_stencil.front = desc.stencil->front;
    depth_stencil.back = desc.stencil->back;
  }

  // An undefined colour format means a pipeline without a colour attachment, such as a depth-only
  // pass.
  const bool has_color = desc.color_format != VK_FORMAT_UNDEFINED;
  // An explicit blend state in the description wins over the blend mode.
  blend_attachment = desc.blend_state.value_or(blend_state(desc.blend));
  color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  color_blend.logicOpEnable = VK_FALSE;
  // Has to agree with the attachment count in the rendering info below.
  color_blend.attachmentCount = has_color ? 1 : 0;
  color_blend.pAttachments = &blend_attachment;

  dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamic_states.size());
  dynamic.pDynamicStates = dynamic_states.data();

  // Copied into a member because the rendering info keeps a pointer to it.
  color_format = desc.color_format;
  rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  rendering.viewMask = 0;
  rendering.colorAttachmentCount = has_color ? 1 : 0;
  rendering.pColorAttachmentFormats = has_color ? &color_format : nullptr;
  // An undefined format tells Vulkan that the attachment is not there.
  rendering.depthAttachmentFormat = desc.depth_format.value_or(VK_FORMAT_UNDEFINED);
  rendering.stencilAttachmentFormat = desc.stencil_format.value_or(VK_FORMAT_UNDEFINED);

  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  // With no render pass, the attachment formats come from this chained structure. The pipeline is
  // then for dynamic rendering, with attachments of the same formats.
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth_stencil;
  info.pColorBlendState = &color_blend;
  info.pDynamicState = &dynamic;
  info.layout = desc.layout;
  info.renderPass = VK_NULL_HANDLE;
  info.subpass = 0;
  info.basePipelineHandle = VK_NULL_HANDLE;
  info.basePipelineIndex = 0;
}

// The state is a local, which is enough because Vulkan does not keep the create structures after
// the call returns.
zem::Result<VkPipeline> create_graphics_pipeline(const Device& device, const PipelineDesc& desc,
                                                 VkShaderModule fragment_module, const VertexLayout* instance_layout) {
  GraphicsPipelineState state(desc, fragment_module, instance_layout);
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateGraphicsPipelines(device.handle, device.pipeline_cache, 1, &state.info, nullptr,
                                                        &pipeline);
      r != VK_SUCCESS) {
    return zem::fail("creating pipeline: {}", vk_result_description(r));
  }
  return pipeline;
}

zem::Result<VkPipeline> create_compute_pipeline(const Device& device, VkShaderModule module, const char* entry,
                                                VkPipelineLayout layout) {
  auto info = vk_info<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = entry;
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (VkResult r =
          device.fns.vkCreateComputePipelines(device.handle, device.pipeline_cache, 1, &info, nullptr, &pipeline);
      r != VK_SUCCESS) {
    return zem::fail("creating compute pipeline: {}", vk_result_description(r));
  }
  return pipeline;
}

// Builds a pipeline of three stages and three shader groups in the fixed order raygen, miss,
// closest hit. A shader binding table must fetch its group handles by the same indices: 0, 1 and
// 2.
zem::Result<VkPipeline> create_ray_tracing_pipeline(const Device& device, const RayStages& modules,
                                                    VkPipelineLayout layout) {
  constexpr std::array<VkShaderStageFlagBits, 3> kStages = {
      VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_MISS_BIT_KHR, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR};
  const std::array<VkShaderModule, 3> kModules = {modules.raygen, modules.miss, modules.closest_hit};
  std::array<VkPipelineShaderStageCreateInfo, 3> stages{};
  std::array<VkRayTracingShaderGroupCreateInfoKHR, 3> groups{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    stages[i] = vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[i].stage = kStages[i];
    stages[i].module = kModules[i];
    // Each of the three modules must export its entry point under this name.
    stages[i].pName = "main";
    groups[i] =
        vk_info<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
    // Every group starts as a general one that points at the stage of its own index; this is final
    // for raygen and miss.
    groups[i].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    groups[i].generalShader = i;
    groups[i].closestHitShader = VK_SHADER_UNUSED_KHR;
    groups[i].anyHitShader = VK_SHADER_UNUSED_KHR;
    groups[i].intersectionShader = VK_SHADER_UNUSED_KHR;
  }
  // The hit group is of another type: its shader goes in the closest-hit slot, and the general
  // slot must be marked unused.
  groups[2].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
  groups[2].generalShader = VK_SHADER_UNUSED_KHR;
  groups[2].closestHitShader = 2;
  auto info = vk_info<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
  info.stageCount = 3;
  info.pStages = stages.data();
  info.groupCount = 3;
  info.pGroups = groups.data();
  // Depth 1 lets the raygen shader trace rays, but a closest-hit shader may not trace further
  // ones.
  info.maxPipelineRayRecursionDepth = 1;
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // The first null handle is the deferred operation, so the build is finished when the call
  // returns.
  if (VkResult r = device.fns.vkCreateRayTracingPipelinesKHR(device.handle, VK_NULL_HANDLE, device.pipeline_cache, 1,
                                                             &info, nullptr, &pipeline);
      r != VK_SUCCESS) {
    return zem::fail("creating ray-tracing pipeline: {}", vk_result_description(r));
  }
  return pipeline;
}

// Takes SPIR-V in host byte order. The words are needed only during the call, and the module
// belongs to the caller.
zem::Result<VkShaderModule> create_spirv_module(const Gfx& gfx, std::span<const std::uint32_t> words) {
  auto info = vk_info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes, not in words.
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = gfx.device().fns.vkCreateShaderModule(gfx.device().handle, &info, nullptr, &module);
      r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return module;
}

// A compile error is passed on as it is, and no module is created then.
zem::Result<VkShaderModule> create_shader_module(const Gfx& gfx, std::string_view source, std::string_view name) {
  auto words = zem_wgsl::compile_wgsl(source, name);
  if (!words) return zem::fail(std::move(words));
  return create_spirv_module(gfx, *words);
}

// Destroys everything the entry holds for its shader. The GPU must be done with these pipelines. A
// second call finds nothing left to destroy.
void release_material_shader(MaterialShaderEntry& entry, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  auto destroy = [&](VkPipeline p) {
    if (p) d.vkDestroyPipeline(gfx.device().handle, p, nullptr);
  };
  for (auto& [format, pair] : entry.mesh_pipelines) destroy(pair.opaque), destroy(pair.blended);
  for (auto& [format, pair] : entry.instanced_pipelines) destroy(pair.opaque), destroy(pair.blended);
  for (auto& [format, p] : entry.grass_pipelines) destroy(p);
  // The maps are emptied so that no destroyed handle can be found in them later.
  entry.mesh_pipelines.clear();
  entry.instanced_pipelines.clear();
  entry.grass_pipelines.clear();
  // The exchange empties the entry before the module is destroyed, so the handle cannot be
  // released twice.
  if (auto module = std::exchange(entry.module, std::nullopt); module && *module) {
    d.vkDestroyShaderModule(gfx.device().handle, *module, nullptr);
  }
}

}  // namespace zem_graphics::pipeline
