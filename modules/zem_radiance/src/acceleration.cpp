#include "zem_radiance/acceleration.hpp"

#include <cstring>

#include "zem_radiance/pipeline.hpp"

namespace zem_radiance {

using namespace zem_graphics;
using namespace zem_graphics::resources;

namespace {

constexpr VkBufferUsageFlags kScratchUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

void destroy_structure(const Gfx& gfx, VkAccelerationStructureKHR handle) {
  if (handle) gfx.device.fns.vkDestroyAccelerationStructureKHR(gfx.device.handle, handle, nullptr);
}

zem::Result<VkAccelerationStructureKHR> create_structure(const Gfx& gfx, const GpuBuffer& storage, VkDeviceSize size,
                                                         VkAccelerationStructureTypeKHR type) {
  auto info = vk_info<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
  info.buffer = storage.buffer;
  info.offset = 0;
  info.size = size;
  info.type = type;
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  if (VkResult r = gfx.device.fns.vkCreateAccelerationStructureKHR(gfx.device.handle, &info, nullptr, &handle);
      r != VK_SUCCESS) {
    return vk_fail(r);
  }
  return handle;
}

std::uint64_t structure_address(const Gfx& gfx, VkAccelerationStructureKHR handle) {
  auto info = vk_info<VkAccelerationStructureDeviceAddressInfoKHR>(
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR);
  info.accelerationStructure = handle;
  return gfx.device.fns.vkGetAccelerationStructureDeviceAddressKHR(gfx.device.handle, &info);
}

VkAccelerationStructureBuildSizesInfoKHR build_sizes(const Gfx& gfx,
                                                     const VkAccelerationStructureBuildGeometryInfoKHR& info,
                                                     std::uint32_t primitives) {
  auto sizes =
      vk_info<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
  gfx.device.fns.vkGetAccelerationStructureBuildSizesKHR(
      gfx.device.handle, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, &primitives, &sizes);
  return sizes;
}

zem::Result<GpuBuffer> create_scratch(const Gfx& gfx, VkDeviceSize build_scratch, std::string_view name) {
  const std::uint64_t size = align_at_least_4(build_scratch, gfx.accel_scratch_alignment);
  return create_buffer(gfx, size, kScratchUsage, MemoryUse::DeviceLocal, name, true);
}

bool scratch_aligned(const Gfx& gfx, const GpuBuffer& scratch) {
  const std::uint64_t a = std::max<std::uint64_t>(gfx.accel_scratch_alignment, 1);
  return buffer_address(gfx, scratch) % a == 0;
}

}  // namespace

std::uint64_t buffer_address(const Gfx& gfx, const GpuBuffer& buffer) {
  auto info = vk_info<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
  info.buffer = buffer.buffer;
  return gfx.device.fns.vkGetBufferDeviceAddress(gfx.device.handle, &info);
}

zem::Result<void> submit_acceleration_build(const Gfx& gfx, const VkAccelerationStructureBuildGeometryInfoKHR& info,
                                            std::span<const VkAccelerationStructureBuildRangeInfoKHR> ranges) {
  if (ranges.size() != info.geometryCount) {
    zem::panic("{} build ranges for {} geometries", ranges.size(), info.geometryCount);
  }
  const DeviceFns& d = gfx.device.fns;
  VkDevice dev = gfx.device.handle;
  auto alloc = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = gfx.command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (VkResult r = d.vkAllocateCommandBuffers(dev, &alloc, &cmd); r != VK_SUCCESS) return vk_fail(r);
  VkFence fence = VK_NULL_HANDLE;
  auto finish = [&](VkResult r) -> zem::Result<void> {
    if (fence) d.vkDestroyFence(dev, fence, nullptr);
    d.vkFreeCommandBuffers(dev, gfx.command_pool, 1, &cmd);
    if (r != VK_SUCCESS) return vk_fail(r);
    return {};
  };
  auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = d.vkBeginCommandBuffer(cmd, &begin); r != VK_SUCCESS) return finish(r);
  const VkAccelerationStructureBuildRangeInfoKHR* range_list = ranges.data();
  d.vkCmdBuildAccelerationStructuresKHR(cmd, 1, &info, &range_list);
  if (VkResult r = d.vkEndCommandBuffer(cmd); r != VK_SUCCESS) return finish(r);
  auto fence_info = vk_info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  if (VkResult r = d.vkCreateFence(dev, &fence_info, nullptr, &fence); r != VK_SUCCESS) return finish(r);
  auto submit = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  if (VkResult r = d.vkQueueSubmit(gfx.queue, 1, &submit, fence); r != VK_SUCCESS) return finish(r);
  return finish(d.vkWaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX));
}

zem::Result<void> build_blas(RayScene& scene, const Gfx& gfx, std::span<const RayMesh> meshes) {
  if (meshes.empty()) return {};
  destroy_acceleration_structures(scene, gfx);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const RayMesh& mesh = meshes[i];
    if (mesh.triangle_count == 0 || mesh.vertex_stride == 0) {
      return std::unexpected(ray_error(fmt::format("ray BLAS {} has incomplete geometry", i)));
    }
    auto geometry = vk_info<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    auto& tri = geometry.geometry.triangles;
    tri = vk_info<VkAccelerationStructureGeometryTrianglesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
    tri.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    tri.vertexData.deviceAddress = mesh.vertex_address;
    tri.vertexStride = mesh.vertex_stride;
    tri.maxVertex = mesh.max_vertex;
    tri.indexType = VK_INDEX_TYPE_UINT32;
    tri.indexData.deviceAddress = mesh.index_address;
    auto build = vk_info<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    const auto sizes = build_sizes(gfx, build, mesh.triangle_count);

    auto scratch = create_scratch(gfx, sizes.buildScratchSize, "ray BLAS scratch");
    if (!scratch) return std::unexpected(std::move(scratch.error()));
    if (!scratch_aligned(gfx, *scratch)) {
      destroy_buffer(*scratch, gfx);
      return std::unexpected(ray_error("ray BLAS scratch allocation is not correctly aligned"));
    }
    auto storage = create_buffer(gfx, sizes.accelerationStructureSize, kStorageUsage, MemoryUse::DeviceLocal,
                                 "ray BLAS storage", false);
    if (!storage) {
      destroy_buffer(*scratch, gfx);
      return std::unexpected(std::move(storage.error()));
    }
    auto handle = create_structure(gfx, *storage, sizes.accelerationStructureSize,
                                   VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR);
    if (!handle) {
      destroy_buffer(*scratch, gfx);
      destroy_buffer(*storage, gfx);
      return std::unexpected(std::move(handle.error()));
    }
    build.dstAccelerationStructure = *handle;
    build.scratchData.deviceAddress = buffer_address(gfx, *scratch);
    const VkAccelerationStructureBuildRangeInfoKHR range{mesh.triangle_count, 0, 0, 0};
    auto built = submit_acceleration_build(gfx, build, std::span(&range, 1));
    destroy_buffer(*scratch, gfx);
    if (!built) {
      destroy_structure(gfx, *handle);
      destroy_buffer(*storage, gfx);
      return std::unexpected(std::move(built.error()));
    }
    scene.blas.push_back({*handle, structure_address(gfx, *handle), *storage});
  }
  return {};
}

zem::Result<void> build_tlas(RayScene& scene, const Gfx& gfx, std::span<const RayPlacement> placements) {
  if (placements.size() != scene.blas.size()) {
    return std::unexpected(ray_error("TLAS transform count must match BLAS count"));
  }
  if (placements.empty()) return {};
  if (scene.tlas) {
    destroy_structure(gfx, scene.tlas->handle);
    destroy_buffer(scene.tlas->storage, gfx);
    destroy_buffer(scene.tlas->instances, gfx);
    scene.tlas.reset();
  }
  std::vector<std::uint64_t> addresses;
  addresses.reserve(scene.blas.size());
  for (const Blas& b : scene.blas) addresses.push_back(b.address);
  const std::vector<TlasInstance> records = make_tlas_instances(placements, addresses);
  const auto count = static_cast<std::uint32_t>(records.size());

  auto instances = create_buffer(
      gfx, sizeof(TlasInstance) * records.size(),
      VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
      MemoryUse::Upload, "ray TLAS instances", false);
  if (!instances) return std::unexpected(std::move(instances.error()));
  write_buffer(*instances, 0, std::as_bytes(std::span(records)));

  auto geometry = vk_info<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
  geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
  geometry.geometry.instances = vk_info<VkAccelerationStructureGeometryInstancesDataKHR>(
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
  geometry.geometry.instances.arrayOfPointers = VK_FALSE;
  geometry.geometry.instances.data.deviceAddress = buffer_address(gfx, *instances);
  auto build = vk_info<VkAccelerationStructureBuildGeometryInfoKHR>(
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
  build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
  build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  build.geometryCount = 1;
  build.pGeometries = &geometry;
  const auto sizes = build_sizes(gfx, build, count);

  auto scratch = create_scratch(gfx, sizes.buildScratchSize, "ray TLAS scratch");
  if (!scratch) {
    destroy_buffer(*instances, gfx);
    return std::unexpected(std::move(scratch.error()));
  }
  auto storage = create_buffer(gfx, sizes.accelerationStructureSize, kStorageUsage, MemoryUse::DeviceLocal,
                               "ray TLAS storage", false);
  if (!storage) {
    destroy_buffer(*scratch, gfx);
    destroy_buffer(*instances, gfx);
    return std::unexpected(std::move(storage.error()));
  }
  auto handle =
      create_structure(gfx, *storage, sizes.accelerationStructureSize, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR);
  auto fail = [&](zem::Error error, VkAccelerationStructureKHR made) -> zem::Result<void> {
    destroy_structure(gfx, made);
    destroy_buffer(*storage, gfx);
    destroy_buffer(*scratch, gfx);
    destroy_buffer(*instances, gfx);
    return std::unexpected(std::move(error));
  };
  if (!handle) return fail(std::move(handle.error()), VK_NULL_HANDLE);
  if (!scratch_aligned(gfx, *scratch)) {
    return fail(ray_error("ray TLAS scratch allocation is not correctly aligned"), *handle);
  }
  build.dstAccelerationStructure = *handle;
  build.scratchData.deviceAddress = buffer_address(gfx, *scratch);
  const VkAccelerationStructureBuildRangeInfoKHR range{count, 0, 0, 0};
  if (auto built = submit_acceleration_build(gfx, build, std::span(&range, 1)); !built) {
    return fail(std::move(built.error()), *handle);
  }
  const std::uint64_t address = structure_address(gfx, *handle);
  destroy_buffer(*scratch, gfx);
  scene.tlas = Tlas{*handle, address, *storage, *instances};
  return {};
}

void destroy_acceleration_structures(RayScene& scene, const Gfx& gfx) {
  for (Blas& b : scene.blas) {
    destroy_structure(gfx, b.handle);
    destroy_buffer(b.storage, gfx);
  }
  scene.blas.clear();
  if (scene.tlas) {
    destroy_structure(gfx, scene.tlas->handle);
    destroy_buffer(scene.tlas->storage, gfx);
    destroy_buffer(scene.tlas->instances, gfx);
    scene.tlas.reset();
  }
}

}  // namespace zem_radiance
