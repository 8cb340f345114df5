// Acceleration structures for ray tracing and ray queries: sizes, creation,
// addresses and the recorded build of one geometry. Structures are built
// from scratch with the fast-trace preference.
#pragma once

#include <cstdint>
#include <variant>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// Triangles of a bottom-level structure: positions are 3 x f32 at the start
// of each vertex, indices are u32.
struct TriangleGeometry {
  std::uint64_t vertex_address = 0;
  std::uint64_t vertex_stride = 0;
  std::uint64_t index_address = 0;
  std::uint32_t max_vertex = 0;
  std::uint32_t triangle_count = 0;
};

// Instance records (VkAccelerationStructureInstanceKHR) of a top-level
// structure, tightly packed.
struct InstanceGeometry {
  std::uint64_t instances_address = 0;
  std::uint32_t count = 0;
};

using AccelerationGeometry = std::variant<TriangleGeometry, InstanceGeometry>;

struct AccelerationSizes {
  VkDeviceSize structure = 0;
  VkDeviceSize build_scratch = 0;
};

// What building the geometry needs.
AccelerationSizes acceleration_build_sizes(const Device& device, const AccelerationGeometry& geometry);

// A structure of the geometry's level over `size` bytes of `storage`; the
// caller destroys it.
zem::Result<VkAccelerationStructureKHR> create_acceleration_structure(const Device& device,
                                                                      const AccelerationGeometry& geometry,
                                                                      VkBuffer storage, VkDeviceSize size);

// The device address of a structure (what an instance record points at).
std::uint64_t acceleration_address(const Device& device, VkAccelerationStructureKHR structure);

// The device address of a buffer made with the device-address usage.
std::uint64_t buffer_address(const Device& device, VkBuffer buffer);

// Records the build of `structure` from the geometry, with scratch memory at
// `scratch_address`.
void record_acceleration_build(const Device& device, VkCommandBuffer cmd, const AccelerationGeometry& geometry,
                               VkAccelerationStructureKHR structure, std::uint64_t scratch_address);

}  // namespace zem_graphics
