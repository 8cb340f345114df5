// Shader modules and graphics pipelines. Pipelines use dynamic rendering and
// are built from one plain description record; material shaders (SPIR-V files
// users attach to models and grass) are checked and re-emitted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics::pipeline {

struct VertexAttribute {
  std::uint32_t location = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t offset = 0;
};

struct VertexLayout {
  std::vector<VertexAttribute> attributes;
  std::uint32_t stride = 0;
};

// Colour-blend state of the single colour attachment.
enum class BlendMode : std::uint8_t {
  Opaque = 0,
  Alpha = 1,
  Premultiplied = 2,
};

// The stencil test of both faces (volume shadows count faces in it).
struct StencilTest {
  VkStencilOpState front{};
  VkStencilOpState back{};
};

// Everything a graphics pipeline varies in. A colour format of UNDEFINED
// makes a depth-only pipeline; a null fragment entry leaves out the fragment
// stage.
struct PipelineDesc {
  std::optional<VertexLayout> vertex_layout;  // per-vertex buffer at binding 0
  std::optional<VkFormat> depth_format;
  VkShaderModule vertex_module = VK_NULL_HANDLE;
  const char* vertex_entry = "vs_main";
  const char* fragment_entry = "fs_main";
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
  VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  bool depth_test = false;
  bool depth_write = false;
  VkCompareOp depth_compare = VK_COMPARE_OP_LESS_OR_EQUAL;
  BlendMode blend = BlendMode::Opaque;
  // The exact colour-blend state, instead of `blend` (an all-zero state
  // writes nothing).
  std::optional<VkPipelineColorBlendAttachmentState> blend_state;
  std::optional<VkFormat> stencil_format;
  std::optional<StencilTest> stencil;
  bool depth_clamp = false;
};

// The complete Vulkan state of one graphics pipeline. It points into itself,
// so it is neither copied nor moved; `info` is ready to pass to Vulkan.
class GraphicsPipelineState {
public:
  GraphicsPipelineState(const PipelineDesc& desc, VkShaderModule fragment_module, const VertexLayout* instance_layout);
  GraphicsPipelineState(const GraphicsPipelineState&) = delete;
  GraphicsPipelineState& operator=(const GraphicsPipelineState&) = delete;

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  VkPipelineInputAssemblyStateCreateInfo input_assembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  VkPipelineRasterizationStateCreateInfo rasterization{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkPipelineDepthStencilStateCreateInfo depth_stencil{};
  VkPipelineColorBlendAttachmentState blend_attachment{};
  VkPipelineColorBlendStateCreateInfo color_blend{};
  std::vector<VkDynamicState> dynamic_states;
  VkPipelineDynamicStateCreateInfo dynamic{};
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  VkPipelineRenderingCreateInfo rendering{};
  VkGraphicsPipelineCreateInfo info{};
};

// A compute pipeline of one entry point; the caller owns and destroys it.
zem::Result<VkPipeline> create_compute_pipeline(const Device& device, VkShaderModule module, const char* entry,
                                                VkPipelineLayout layout);

// The shader modules of a ray-tracing pipeline of three groups, in this
// order: ray generation, miss, and a triangle hit group with only a closest
// hit; each stage's entry point is "main".
struct RayStages {
  VkShaderModule raygen = VK_NULL_HANDLE;
  VkShaderModule miss = VK_NULL_HANDLE;
  VkShaderModule closest_hit = VK_NULL_HANDLE;
};

// A ray-tracing pipeline of the stages, tracing no recursive rays; the caller
// owns and destroys it.
zem::Result<VkPipeline> create_ray_tracing_pipeline(const Device& device, const RayStages& stages,
                                                    VkPipelineLayout layout);

// The colour-blend attachment state of a blend mode.
VkPipelineColorBlendAttachmentState blend_state(BlendMode mode);

// One Vulkan pipeline for the description; the caller owns and destroys it.
zem::Result<VkPipeline> create_graphics_pipeline(const Device& device, const PipelineDesc& desc,
                                                 VkShaderModule fragment_module,
                                                 const VertexLayout* instance_layout = nullptr);

// A shader module from WGSL text, translated to SPIR-V 1.3 on the spot; the
// name labels the module in errors ("shader {name}: ..."). The caller owns
// and destroys the module.
zem::Result<VkShaderModule> create_shader_module(const Gfx& gfx, std::string_view source, std::string_view name);

// A shader module from SPIR-V words (code size 4 bytes per word).
zem::Result<VkShaderModule> create_spirv_module(const Gfx& gfx, std::span<const std::uint32_t> words);

// Checks a material shader (the bytes of a SPIR-V file) and returns the words
// to make its module from: one fragment entry point "fs_main" that reads only
// the mesh UV (location 2, vec2<f32>), binds no resources and writes one
// vec4<f32> colour at location 0.
zem::Result<std::vector<std::uint32_t>> compile_material_shader(std::span<const std::byte> bytes);

inline constexpr std::size_t kMaterialShaderSizeLimit = 4u << 20;

// A material's shader module and the pipelines built from it, per colour
// format. A null handle records a pipeline that failed to build.
struct MaterialShaderEntry {
  struct Pair {
    VkPipeline opaque = VK_NULL_HANDLE;
    VkPipeline blended = VK_NULL_HANDLE;
  };
  std::optional<VkShaderModule> module;
  std::map<VkFormat, Pair> mesh_pipelines;
  std::map<VkFormat, Pair> instanced_pipelines;
  std::map<VkFormat, VkPipeline> grass_pipelines;
};

// Destroys every pipeline of the entry, then its module; releasing again does
// nothing. Only after the device is idle.
void release_material_shader(MaterialShaderEntry& entry, const Gfx& gfx);

}  // namespace zem_graphics::pipeline
