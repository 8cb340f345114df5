/*
 * Turns a geometry description, either triangles or instances, into the Vulkan calls that size,
 * create and build an acceleration structure on the GPU. The caller first asks for the build
 * sizes, allocates storage and scratch memory from them, creates the structure in the storage
 * buffer and then records the build. The size query and the build share one description helper, so
 * both see the same type and flags. Nothing here owns memory or handles.
 */
#include "zem_graphics/acceleration.hpp"

namespace zem_graphics {
namespace {

bool top_level(const AccelerationGeometry& geometry) { return std::holds_alternative<InstanceGeometry>(geometry); }

// For a triangle geometry this counts triangles, not indices: 12 triangles read 36 indices.
std::uint32_t primitive_count(const AccelerationGeometry& geometry) {
  if (const auto* t = std::get_if<TriangleGeometry>(&geometry)) return t->triangle_count;
  return std::get<InstanceGeometry>(geometry).count;
}

// The build description points at `out`, so the caller keeps both alive.
VkAccelerationStructureBuildGeometryInfoKHR build_info(const AccelerationGeometry& geometry,
                                                       VkAccelerationStructureGeometryKHR& out) {
  out = vk_info<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
  if (const auto* t = std::get_if<TriangleGeometry>(&geometry)) {
    out.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Opaque geometry never invokes any-hit shaders.
    out.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    auto& tri = out.geometry.triangles;
    tri = vk_info<VkAccelerationStructureGeometryTrianglesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
    // A position is three floats at the start of each stride; a larger stride skips over other
    // vertex data.
    tri.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    tri.vertexData.deviceAddress = t->vertex_address;
    tri.vertexStride = t->vertex_stride;
    // Vulkan takes the highest vertex index here, not the count: 7 for a mesh of 8 vertices.
    tri.maxVertex = t->max_vertex;
    tri.indexType = VK_INDEX_TYPE_UINT32;
    tri.indexData.deviceAddress = t->index_address;
  } else {
    out.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    auto& instances = out.geometry.instances;
    instances = vk_info<VkAccelerationStructureGeometryInstancesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    // The address leads to the instance records themselves, packed one after another, not to a
    // list of pointers to them.
    instances.arrayOfPointers = VK_FALSE;
    instances.data.deviceAddress = std::get<InstanceGeometry>(geometry).instances_address;
  }
  auto build = vk_info<VkAccelerationStructureBuildGeometryInfoKHR>(
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
  build.type = top_level(geometry) ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                                   : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
  // Each build starts from nothing. The flags do not allow updates, so changed geometry needs a
  // full build again.
  build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  build.geometryCount = 1;
  build.pGeometries = &out;
  return build;
}

}  // namespace

// The sizes hold for this geometry's primitive count; a build with more primitives needs a new
// query. The query does not read the buffers behind the addresses, so it can run before they are
// filled.
AccelerationSizes acceleration_build_sizes(const Device& device, const AccelerationGeometry& geometry) {
  VkAccelerationStructureGeometryKHR g;
  const auto build = build_info(geometry, g);
  const std::uint32_t primitives = primitive_count(geometry);
  auto sizes =
      vk_info<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
  device.fns.vkGetAccelerationStructureBuildSizesKHR(device.handle, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR,
                                                     &build, &primitives, &sizes);
  return {sizes.accelerationStructureSize, sizes.buildScratchSize};
}

// Creates an empty structure at offset 0 of the storage buffer; it cannot be traced until a
// recorded build has run. The caller destroys the handle, and must keep the buffer alive as long
// as the structure is used.
zem::Result<VkAccelerationStructureKHR> create_acceleration_structure(const Device& device,
                                                                      const AccelerationGeometry& geometry,
                                                                      VkBuffer storage, VkDeviceSize size) {
  auto info = vk_info<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
  info.buffer = storage;
  info.size = size;
  info.type = top_level(geometry) ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                                  : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  if (VkResult r = device.fns.vkCreateAccelerationStructureKHR(device.handle, &info, nullptr, &handle);
      r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return handle;
}

// This is the address an instance record uses to refer to a bottom-level structure.
std::uint64_t acceleration_address(const Device& device, VkAccelerationStructureKHR structure) {
  auto info = vk_info<VkAccelerationStructureDeviceAddressInfoKHR>(
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR);
  info.accelerationStructure = structure;
  return device.fns.vkGetAccelerationStructureDeviceAddressKHR(device.handle, &info);
}

// The buffer must have been created with the shader-device-address usage.
std::uint64_t buffer_address(const Device& device, VkBuffer buffer) {
  auto info = vk_info<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
  info.buffer = buffer;
  return device.fns.vkGetBufferDeviceAddress(device.handle, &info);
}

// Records only the build, with no barrier. The caller must synchronise before anything reads the
// result, such as a top-level build over this structure, and must keep scratch and input buffers
// alive until the GPU has finished.
void record_acceleration_build(const Device& device, VkCommandBuffer cmd, const AccelerationGeometry& geometry,
                               VkAccelerationStructureKHR structure, std::uint64_t scratch_address) {
  VkAccelerationStructureGeometryKHR g;
  auto build = build_info(geometry, g);
  build.dstAccelerationStructure = structure;
  build.scratchData.deviceAddress = scratch_address;
  const VkAccelerationStructureBuildRangeInfoKHR range{primitive_count(geometry), 0, 0, 0};
  // Vulkan wants one pointer per build, each to an array with one range per geometry; with one of
  // each, a pointer to a single range is enough.
  const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
  device.fns.vkCmdBuildAccelerationStructuresKHR(cmd, 1, &build, &ranges);
}

}  // namespace zem_graphics
