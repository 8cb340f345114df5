/*
 * Builds and frees the two levels of acceleration structure that the reflection rays traverse.
 * `build_blas` makes one bottom-level structure per mesh, and `build_tlas` then places them, so it
 * runs second and needs one placement per structure, in the same order. Both go through the same
 * steps: query the sizes, allocate scratch and storage, create the handle, submit the build,
 * release the scratch. The finished handles and buffers belong to the `RayScene` until it is
 * rebuilt or destroyed.
 */
#include "zem_radiance/acceleration.hpp"

#include <cstring>

#include "zem_graphics/acceleration.hpp"
#include "zem_radiance/pipeline.hpp"

namespace zem_radiance {

using namespace zem_graphics;
using namespace zem_graphics::resources;

namespace {

// Vulkan takes the scratch memory by device address and requires storage-buffer usage for it, so
// both bits are needed.
constexpr VkBufferUsageFlags kScratchUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

// Accepts a null handle, which lets the failure path of `build_tlas` pass VK_NULL_HANDLE when no
// structure was made.
void destroy_structure(const Gfx& gfx, VkAccelerationStructureKHR handle) {
  if (handle) gfx.device().fns.vkDestroyAccelerationStructureKHR(gfx.device().handle, handle, nullptr);
}

// Rounds only the size: 1000 bytes at an alignment of 256 become 1024. Where the buffer starts is
// a separate question, which `scratch_aligned` answers.
zem::Result<GpuBuffer> create_scratch(const Gfx& gfx, VkDeviceSize build_scratch, std::string_view name) {
  const std::uint64_t size = align_at_least_4(build_scratch, gfx.ray_tracing_limits().accel_scratch_alignment);
  return create_buffer(gfx, size, kScratchUsage, MemoryUse::DeviceLocal, name, true);
}

bool scratch_aligned(const Gfx& gfx, const GpuBuffer& scratch) {
  // A limit of 0 counts as 1, because the modulo below would otherwise divide by zero.
  const std::uint64_t a = std::max<std::uint64_t>(gfx.ray_tracing_limits().accel_scratch_alignment, 1);
  return buffer_address(gfx.device(), scratch.buffer) % a == 0;
}

// Builds on the queue and waits.
zem::Result<void> submit_build(const Gfx& gfx, const AccelerationGeometry& geometry,
                               VkAccelerationStructureKHR structure, const GpuBuffer& scratch) {
  const std::uint64_t scratch_address = buffer_address(gfx.device(), scratch.buffer);
  return submit_once(gfx, [&](VkCommandBuffer cmd) {
    record_acceleration_build(gfx.device(), cmd, geometry, structure, scratch_address);
  });
}

}  // namespace

zem::Result<void> build_blas(RayScene& scene, const Gfx& gfx, std::span<const RayMesh> meshes) {
  // Returns before the old structures are freed, so an empty list is not a way to clear the scene.
  if (meshes.empty()) return {};
  // The top-level structure goes too, since its records hold the addresses of the bottom-level
  // structures being replaced. The GPU must have finished with all of them.
  destroy_acceleration_structures(scene, gfx);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const RayMesh& mesh = meshes[i];
    // A failure at mesh 2 leaves structures 0 and 1 in `scene.blas`, still owned by the scene and
    // freed by the next destroy.
    if (mesh.triangle_count == 0 || mesh.vertex_stride == 0) {
      return std::unexpected(ray_error(fmt::format("ray BLAS {} has incomplete geometry", i)));
    }
    const AccelerationGeometry geometry = mesh;
    const auto sizes = acceleration_build_sizes(gfx.device(), geometry);

    auto scratch = create_scratch(gfx, sizes.build_scratch, "ray BLAS scratch");
    if (!scratch) return zem::fail(std::move(scratch));
    if (!scratch_aligned(gfx, *scratch)) {
      destroy_buffer(*scratch, gfx);
      return std::unexpected(ray_error("ray BLAS scratch allocation is not correctly aligned"));
    }
    auto storage =
        create_buffer(gfx, sizes.structure, kStorageUsage, MemoryUse::DeviceLocal, "ray BLAS storage", false);
    if (!storage) {
      destroy_buffer(*scratch, gfx);
      return zem::fail(std::move(storage));
    }
    auto handle = create_acceleration_structure(gfx.device(), geometry, storage->buffer, sizes.structure);
    if (!handle) {
      destroy_buffer(*scratch, gfx);
      destroy_buffer(*storage, gfx);
      return zem::fail(std::move(handle));
    }
    auto built = submit_build(gfx, geometry, *handle, *scratch);
    // Scratch is used only while building, so it goes here whether the build succeeded or not.
    destroy_buffer(*scratch, gfx);
    if (!built) {
      // The structure lives inside the storage buffer, so its handle is destroyed first.
      destroy_structure(gfx, *handle);
      destroy_buffer(*storage, gfx);
      return zem::fail(std::move(built));
    }
    // Appending in mesh order keeps index i of `scene.blas` equal to mesh i, which is how
    // placements find their mesh.
    scene.blas.push_back({*handle, acceleration_address(gfx.device(), *handle), *storage});
  }
  return {};
}

zem::Result<void> build_tlas(RayScene& scene, const Gfx& gfx, std::span<const RayPlacement> placements) {
  if (placements.size() != scene.blas.size()) {
    return std::unexpected(ray_error("TLAS transform count must match BLAS count"));
  }
  // The sizes are equal at this point, so the scene has no bottom-level structures either.
  if (placements.empty()) return {};
  // The old top-level structure is freed before the new one exists, so a failure further down
  // leaves `scene.tlas` empty. No GPU work may still be using it.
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
  if (!instances) return zem::fail(std::move(instances));
  // The build reads these records on the GPU, so they have to be in the buffer before it is
  // submitted.
  write_buffer(*instances, 0, std::as_bytes(std::span(records)));

  const AccelerationGeometry geometry = InstanceGeometry{buffer_address(gfx.device(), instances->buffer), count};
  const auto sizes = acceleration_build_sizes(gfx.device(), geometry);

  auto scratch = create_scratch(gfx, sizes.build_scratch, "ray TLAS scratch");
  if (!scratch) {
    destroy_buffer(*instances, gfx);
    return zem::fail(std::move(scratch));
  }
  auto storage = create_buffer(gfx, sizes.structure, kStorageUsage, MemoryUse::DeviceLocal, "ray TLAS storage", false);
  if (!storage) {
    destroy_buffer(*scratch, gfx);
    destroy_buffer(*instances, gfx);
    return zem::fail(std::move(storage));
  }
  auto handle = create_acceleration_structure(gfx.device(), geometry, storage->buffer, sizes.structure);
  // Usable only once instances, scratch and storage all exist; the returns above free what they
  // have by hand. `made` is null when creating the structure was itself what failed.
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
  if (auto built = submit_build(gfx, geometry, *handle, *scratch); !built) {
    return fail(std::move(built.error()), *handle);
  }
  const std::uint64_t address = acceleration_address(gfx.device(), *handle);
  destroy_buffer(*scratch, gfx);
  // Unlike the scratch, the instance buffer is kept and is freed together with the structure.
  scene.tlas = Tlas{*handle, address, *storage, *instances};
  return {};
}

void destroy_acceleration_structures(RayScene& scene, const Gfx& gfx) {
  for (Blas& b : scene.blas) {
    destroy_structure(gfx, b.handle);
    destroy_buffer(b.storage, gfx);
  }
  // With the list cleared and the optional reset below, a second call finds nothing to free.
  scene.blas.clear();
  if (scene.tlas) {
    destroy_structure(gfx, scene.tlas->handle);
    destroy_buffer(scene.tlas->storage, gfx);
    destroy_buffer(scene.tlas->instances, gfx);
    scene.tlas.reset();
  }
}

}  // namespace zem_radiance
