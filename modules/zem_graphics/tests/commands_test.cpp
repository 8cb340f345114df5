// The recording vocabulary's descriptor layouts and acceleration structures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "zem_graphics/acceleration.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"

namespace zem_graphics {
namespace {

using namespace resources;
using testing::HeadlessGpu;

TEST_F(HeadlessGpu, SetLayoutBindingFlagsAreOnePerBinding) {
  const std::array<VkDescriptorSetLayoutBinding, 2> bindings = {{
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
  }};
  // One flag for two bindings. Vulkan wants either no flags or exactly one per binding, so the
  // mismatch is a programming fault that panics and not an error result.
  const std::array<VkDescriptorBindingFlags, 1> one = {0};
  EXPECT_THROW((void)create_set_layout(gfx->device(), bindings, one), zem::Panic);
  // No flags at all is a plain layout.
  auto plain = create_set_layout(gfx->device(), bindings);
  ASSERT_TRUE(plain) << plain.error().to_string();
  // A Vulkan object must be destroyed before its device, and this layout was made directly on the
  // fixture's device, so the test destroys it itself.
  gfx->device().fns.vkDestroyDescriptorSetLayout(gfx->device().handle, *plain, nullptr);
}

// Build inputs are passed to Vulkan by device address, hence the second flag. The vertex, index
// and instance buffers all use this combination.
constexpr VkBufferUsageFlags kInputUsage =
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

// A bottom-level structure of one triangle and a top-level one placing it:
// both build, and the top level refers to the bottom one by its address.
TEST_F(HeadlessGpu, AccelerationStructuresOfATriangleAndItsInstance) {
  ZEM_SKIP_WITHOUT(gfx->features().acceleration_structures(), "acceleration structures");
  const std::array<float, 9> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::array<std::uint32_t, 3> indices = {0, 1, 2};
  auto vertices = create_buffer(*gfx, sizeof(positions), kInputUsage, MemoryUse::Upload, "triangle vertices", false);
  auto index_buffer = create_buffer(*gfx, sizeof(indices), kInputUsage, MemoryUse::Upload, "triangle indices", false);
  ASSERT_TRUE(vertices && index_buffer);
  write_buffer(*vertices, 0, std::as_bytes(std::span(positions)));
  write_buffer(*index_buffer, 0, std::as_bytes(std::span(indices)));

  // Everything the test creates is collected in these two lists and destroyed at the end. The
  // build lambda adds its storage and scratch buffers too, since the storage has to live as long
  // as the structure placed in it.
  std::vector<GpuBuffer> buffers = {*vertices, *index_buffer};
  std::vector<VkAccelerationStructureKHR> structures;
  // Sizes the structure, creates its storage and scratch memory, creates the structure and submits
  // the build. Failures come back as a null handle for the caller to assert on, because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  auto build = [&](const AccelerationGeometry& geometry) -> VkAccelerationStructureKHR {
    const AccelerationSizes sizes = acceleration_build_sizes(gfx->device(), geometry);
    EXPECT_GT(sizes.structure, 0u);
    auto storage = create_buffer(
        *gfx, sizes.structure,
        VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
        MemoryUse::DeviceLocal, "structure", false);
    // The extra alignment bytes leave room to move the scratch address up to an aligned one
    // without running past the end of the buffer.
    auto scratch = create_buffer(*gfx, sizes.build_scratch + gfx->ray_tracing_limits().accel_scratch_alignment,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                 MemoryUse::DeviceLocal, "scratch", true);
    if (!storage || !scratch) return VK_NULL_HANDLE;
    buffers.push_back(*storage);
    buffers.push_back(*scratch);
    auto made = create_acceleration_structure(gfx->device(), geometry, storage->buffer, sizes.structure);
    if (!made) return VK_NULL_HANDLE;
    structures.push_back(*made);
    // Keeps the divisor below at 1 or more, even if the reported alignment is 0.
    const std::uint64_t a = std::max<std::uint64_t>(gfx->ray_tracing_limits().accel_scratch_alignment, 1);
    // Rounds up to a multiple of `a`: address 1000 with an alignment of 256 gives (1000 + 255) /
    // 256 * 256 = 1024.
    const std::uint64_t scratch_address = (buffer_address(gfx->device(), scratch->buffer) + a - 1) / a * a;
    auto built = submit_once(*gfx, [&](VkCommandBuffer cmd) {
      record_acceleration_build(gfx->device(), cmd, geometry, *made, scratch_address);
    });
    EXPECT_TRUE(built) << built.error().to_string();
    return *made;
  };

  // The vertices are tightly packed, so the stride is three floats, 12 bytes. This build has to
  // come first, because the instance record needs the address of the finished bottom-level
  // structure.
  const VkAccelerationStructureKHR blas =
      build(TriangleGeometry{buffer_address(gfx->device(), vertices->buffer), 3 * sizeof(float),
                             buffer_address(gfx->device(), index_buffer->buffer), 2, 1});
  ASSERT_NE(blas, VK_NULL_HANDLE);
  const std::uint64_t blas_address = acceleration_address(gfx->device(), blas);
  EXPECT_NE(blas_address, 0u);

  VkAccelerationStructureInstanceKHR instance{};
  // The transform is 3 x 4 with the translation in its last column. Setting the diagonal of the
  // zeroed matrix gives the identity, so the triangle stays where it is.
  instance.transform.matrix[0][0] = instance.transform.matrix[1][1] = instance.transform.matrix[2][2] = 1.0f;
  // An instance is skipped by a ray when the mask and the ray's own mask share no bit; 0xFF shares
  // a bit with every non-zero ray mask.
  instance.mask = 0xFF;
  instance.accelerationStructureReference = blas_address;
  auto records = create_buffer(*gfx, sizeof(instance), kInputUsage, MemoryUse::Upload, "instances", false);
  ASSERT_TRUE(records);
  buffers.push_back(*records);
  write_buffer(*records, 0, std::as_bytes(std::span(&instance, 1)));
  const VkAccelerationStructureKHR tlas = build(InstanceGeometry{buffer_address(gfx->device(), records->buffer), 1});
  ASSERT_NE(tlas, VK_NULL_HANDLE);
  EXPECT_NE(acceleration_address(gfx->device(), tlas), blas_address);

  // The structures go first, because they lie inside storage buffers that the next loop destroys.
  for (VkAccelerationStructureKHR s : structures) {
    gfx->device().fns.vkDestroyAccelerationStructureKHR(gfx->device().handle, s, nullptr);
  }
  for (GpuBuffer& b : buffers) destroy_buffer(b, *gfx);
}

}  // namespace
}  // namespace zem_graphics
