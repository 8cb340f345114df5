/*
 * Computes the byte layouts for the binding table and the top-level instance records, and scans
 * SPIR-V words, with no Vulkan calls. The results depend on the arguments alone.
 * `align_at_least_4` is the rounding that `sbt_layout` applies to the stride and to each later
 * region's start.
 */
#include "zem_radiance/layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zem_base/error.hpp"

namespace zem_radiance {

std::uint64_t align_at_least_4(std::uint64_t value, std::uint64_t alignment) {
  const std::uint64_t a = std::max<std::uint64_t>(alignment, 1);
  const std::uint64_t v = std::max<std::uint64_t>(value, 4);
  // Integer division rounds up here: 32 at alignment 64 gives 64 x (95 / 64) = 64.
  return a * ((v + a - 1) / a);
}

SbtLayout sbt_layout(std::uint32_t handle_size, std::uint32_t handle_alignment, std::uint32_t base_alignment) {
  SbtLayout out;
  out.stride = align_at_least_4(handle_size, handle_alignment);
  out.raygen_offset = 0;
  out.miss_offset = align_at_least_4(out.stride, base_alignment);
  // With a 32-byte handle, handle alignment 32 and base alignment 64: stride 32, miss at 64, hit
  // at align(96) = 128, size 160.
  out.hit_offset = align_at_least_4(out.stride + out.miss_offset, base_alignment);
  out.size = out.hit_offset + out.stride;
  return out;
}

RayTransform ray_transform_of(const glm::mat4& m) {
  RayTransform t{};
  for (int row = 0; row < 3; ++row) {
    // glm indexes the column first, so the translation in `m[3]` lands in elements 3, 7 and 11.
    for (int col = 0; col < 4; ++col) t[static_cast<std::size_t>(row * 4 + col)] = m[col][row];
  }
  return t;
}

std::vector<TlasInstance> make_tlas_instances(std::span<const RayPlacement> placements,
                                              std::span<const std::uint64_t> blas_addresses) {
  if (placements.size() != blas_addresses.size()) {
    zem::panic("{} instance placements for {} bottom-level structures", placements.size(), blas_addresses.size());
  }
  std::vector<TlasInstance> out(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i) {
    out[i].transform = placements[i].transform;
    // Masking keeps a material above 24 bits from spilling into the visibility mask: 0x1000002 is
    // stored as 2.
    out[i].custom_index_and_mask = (placements[i].material & 0xFFFFFFu) | (kInstanceMask << 24);
    out[i].sbt_offset_and_flags = 0u | (kInstanceFlagCullDisable << 24);
    out[i].blas_address = blas_addresses[i];
  }
  return out;
}

zem::Result<void> check_ray_module(std::span<const std::uint32_t> words, std::string_view stage, bool geometry_shader) {
  if (words.empty() || words[0] != kSpirvMagic) return zem::fail("{} shader is not SPIR-V", stage);
  if (geometry_shader) return {};
  // Instructions start after the five-word header; each gives its length in
  // its high half-word. OpCapability Geometry is the word pair 0x00020011, 2.
  std::size_t at = 5;
  while (at < words.size()) {
    const std::uint32_t count = words[at] >> 16;
    if (words[at] == 0x00020011u && at + 1 < words.size() && words[at + 1] == 2) {
      return zem::fail("{} shader requires the geometryShader feature", stage);
    }
    // A zero length would never advance `at`, so the scan stops there.
    if (count == 0) break;
    at += count;
  }
  return {};
}

}  // namespace zem_radiance
