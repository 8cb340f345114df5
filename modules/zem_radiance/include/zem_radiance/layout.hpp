// The byte layouts the ray-tracing hardware reads, as pure functions: the
// shader binding table, the top-level instance records, the 3 x 4 instance
// transforms, the scratch sizes, and the checks on a ray shader's SPIR-V.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "zem_base/error.hpp"

namespace zem_radiance {

// alignment x ceil(max(value, 4) / alignment), an alignment of 0 counting as 1.
std::uint64_t align_at_least_4(std::uint64_t value, std::uint64_t alignment);

// Where the three regions of the shader binding table lie, in bytes. Each
// region holds one handle (group 0 raygen, 1 miss, 2 closest hit).
struct SbtLayout {
  std::uint64_t stride = 0;  // also each region's size
  std::uint64_t raygen_offset = 0;
  std::uint64_t miss_offset = 0;
  std::uint64_t hit_offset = 0;
  std::uint64_t size = 0;  // of the whole buffer
};
// From the handle size H, the handle alignment A and the base alignment B
// (A and B below 1 count as 1).
SbtLayout sbt_layout(std::uint32_t handle_size, std::uint32_t handle_alignment, std::uint32_t base_alignment);

// The first three rows of a column-major world matrix, row-major: the layout
// of VkTransformMatrixKHR.
using RayTransform = std::array<float, 12>;
RayTransform ray_transform_of(const glm::mat4& world);
inline constexpr RayTransform kIdentityTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// One placed instance of the top-level structure: where it stands and which
// material entry (the instance custom index, 24 bits) its hits read.
struct RayPlacement {
  RayTransform transform = kIdentityTransform;
  std::uint32_t material = 0;
};

// One top-level instance record, laid out as VkAccelerationStructureInstanceKHR.
struct TlasInstance {
  std::array<float, 12> transform{};
  std::uint32_t custom_index_and_mask = 0;  // bits 0-23 custom index, 24-31 mask
  std::uint32_t sbt_offset_and_flags = 0;   // bits 0-23 binding-table record offset, 24-31 flags
  std::uint64_t blas_address = 0;
};
static_assert(sizeof(TlasInstance) == 64);

inline constexpr std::uint32_t kInstanceMask = 0xFF;
inline constexpr std::uint32_t kInstanceFlagCullDisable = 0x01;  // triangle facing cull disabled

// One record per placement, each pointing at the bottom-level structure at
// the same position. The lists must be equally long.
std::vector<TlasInstance> make_tlas_instances(std::span<const RayPlacement> placements,
                                              std::span<const std::uint64_t> blas_addresses);

inline constexpr std::uint32_t kSpirvMagic = 0x07230203;

// Why the stage's SPIR-V cannot go into the pipeline ("{stage} shader is not
// SPIR-V", "{stage} shader requires the geometryShader feature") as the error.
zem::Result<void> check_ray_module(std::span<const std::uint32_t> words, std::string_view stage, bool geometry_shader);

}  // namespace zem_radiance
