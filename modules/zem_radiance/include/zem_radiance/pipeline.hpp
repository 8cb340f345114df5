// The water-reflection ray-tracing pipeline: three WGSL shaders (ray
// generation, miss, closest hit) compiled at run time, the pipeline with its
// layout, the shader binding table, and the dispatch of one reflection ray
// per pixel of the target.
//
// Descriptor set 0, as the shaders declare it (the caller makes the layout
// and the sets): 0 acceleration structure `scene` (raygen); 1 uniform
// `Camera` (raygen); 2 storage image `output`, rgba16float, write (raygen);
// 3 read-only storage array of `Material` (closest hit); 4 uniform
// `Environment` (miss); 5 read-only storage array of `Light` (closest hit).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_radiance {

using zem_graphics::Gfx;
using zem_graphics::resources::GpuBuffer;

// Sizes of the shader blocks the host writes.
inline constexpr std::uint64_t kCameraBlockBytes = 128;
inline constexpr std::uint64_t kEnvironmentBlockBytes = 16;
inline constexpr std::uint64_t kMaterialBytes = 16;
inline constexpr std::uint64_t kLightBytes = 48;
inline constexpr std::uint32_t kMaterialCount = 4096;

// An error of the ray-tracing module carrying the text.
zem::Error ray_error(std::string_view message);

// The three stages in pipeline order, with their names in messages and as
// shader sources.
enum class RayStage : std::uint8_t { Raygen, Miss, ClosestHit };
inline constexpr std::array<std::string_view, 3> kRayStageNames = {"raygen", "miss", "closest-hit"};
inline constexpr std::array<std::string_view, 3> kRaySourceNames = {"zem ray water raygen", "zem ray water miss",
                                                                    "zem ray water closest-hit"};
// The WGSL text of a stage; each has one entry point, `main`.
std::string_view ray_shader_source(RayStage stage);

struct RayShaderWords {
  std::array<std::vector<std::uint32_t>, 3> stages;  // raygen, miss, closest hit
};
// Compiles the three sources in order; the first failure is the result.
zem::Result<RayShaderWords> ray_shader_sources();

struct SbtRegion {
  std::uint64_t address = 0;
  std::uint64_t stride = 0;
  std::uint64_t size = 0;
};

struct RayTracing {
  std::array<VkShaderModule, 3> modules{};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  GpuBuffer binding_table;  // "ray shader binding table"
  SbtRegion raygen;
  SbtRegion miss;
  SbtRegion hit;
};

// Compiles the shaders, then `create_ray_pipeline`.
zem::Result<RayTracing> ray_tracing_new(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts);

// Checks the device and the modules, then makes the modules, the layout, the
// pipeline and the binding table. Nothing stays allocated after a failure.
zem::Result<RayTracing> create_ray_pipeline(const Gfx& gfx, std::span<const VkDescriptorSetLayout> set_layouts,
                                            const RayShaderWords& words);

// Binding table buffer, pipeline, pipeline layout, then each module.
void destroy_ray_tracing(RayTracing& state, const Gfx& gfx);

// Records one trace of width x height rays with the sets bound at set 0.
// Refuses, recording nothing, without sets or with an empty extent.
zem::Result<void> dispatch_water_rays(const RayTracing& state, const Gfx& gfx, VkCommandBuffer cmd,
                                      std::span<const VkDescriptorSet> sets, std::uint32_t width, std::uint32_t height);

}  // namespace zem_radiance
