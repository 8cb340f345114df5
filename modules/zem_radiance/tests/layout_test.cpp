// The byte layouts the ray-tracing hardware reads: binding table regions,
// top-level instance records (checked against the Vulkan header's own
// record), transforms, scratch sizes and the SPIR-V module checks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "zem_graphics/vk.hpp"
#include "zem_radiance/layout.hpp"

namespace zem_radiance {
namespace {

// The refusal's text, or none when the check passes.
std::optional<std::string> reason_of(const zem::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().to_string();
}

// The instance record must be the Vulkan record byte for byte; the parts that
// are not bit-fields can be compared by offset at compile time.
static_assert(sizeof(TlasInstance) == sizeof(VkAccelerationStructureInstanceKHR));
static_assert(offsetof(TlasInstance, transform) == offsetof(VkAccelerationStructureInstanceKHR, transform));
static_assert(sizeof(TlasInstance::transform) == sizeof(VkTransformMatrixKHR));
static_assert(offsetof(TlasInstance, blas_address) ==
              offsetof(VkAccelerationStructureInstanceKHR, accelerationStructureReference));
static_assert(sizeof(RayTransform) == sizeof(VkTransformMatrixKHR));

struct SbtCase {
  std::uint32_t h, a, b;
  SbtLayout want;
};

TEST(ShaderBindingTable, RegionsFollowTheHandleAndBaseAlignments) {
  const SbtCase cases[] = {
      {32, 32, 64, {32, 0, 64, 128, 160}}, {32, 32, 32, {32, 0, 32, 64, 96}},
      {32, 64, 64, {64, 0, 64, 128, 192}},                                   // handle alignment above the handle size
      {16, 32, 64, {32, 0, 64, 128, 160}}, {32, 0, 0, {32, 0, 32, 64, 96}},  // alignments below 1 count as 1
      {0, 1, 1, {4, 0, 4, 8, 12}},                                           // never below 4 bytes
      {48, 16, 64, {48, 0, 64, 128, 176}},                                   // a stride that is not a power of two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "H=" << c.h << " A=" << c.a << " B=" << c.b);
    const SbtLayout got = sbt_layout(c.h, c.a, c.b);
    EXPECT_EQ(got.stride, c.want.stride);
    EXPECT_EQ(got.raygen_offset, 0u);
    EXPECT_EQ(got.miss_offset, c.want.miss_offset);
    EXPECT_EQ(got.hit_offset, c.want.hit_offset);
    EXPECT_EQ(got.size, c.want.size);
    // Regions never overlap and each starts at the base alignment.
    EXPECT_GE(got.miss_offset, got.stride);
    EXPECT_GE(got.hit_offset, got.miss_offset + got.stride);
    EXPECT_EQ(got.miss_offset % std::max(c.b, 1u), 0u);
    EXPECT_EQ(got.hit_offset % std::max(c.b, 1u), 0u);
  }
}

TEST(ScratchSize, RoundsUpToTheAlignmentAndNeverBelowFour) {
  EXPECT_EQ(align_at_least_4(0, 128), 128u);
  EXPECT_EQ(align_at_least_4(1, 0), 4u);
  EXPECT_EQ(align_at_least_4(129, 128), 256u);
  EXPECT_EQ(align_at_least_4(256, 128), 256u);
  EXPECT_EQ(align_at_least_4(5, 1), 5u);
}

TEST(Transform, TakesTheFirstThreeRowsOfTheWorldMatrix) {
  glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(7.0f, 8.0f, 9.0f));
  m = glm::scale(m, glm::vec3(2.0f, 3.0f, 4.0f));
  m[1][0] = 0.5f;  // column 1, row 0
  const RayTransform t = ray_transform_of(m);
  const RayTransform want = {2.0f, 0.5f, 0.0f, 7.0f, 0.0f, 3.0f, 0.0f, 8.0f, 0.0f, 0.0f, 4.0f, 9.0f};
  EXPECT_EQ(t, want);
  EXPECT_EQ(ray_transform_of(glm::mat4(1.0f)), kIdentityTransform);
}

TEST(TlasInstances, MatchTheVulkanRecordByteForByte) {
  RayPlacement a;
  a.transform = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  a.material = 5;
  RayPlacement b;
  b.material = 0x12345678;  // wider than 24 bits: only the low 24 are kept
  const std::uint64_t addresses[] = {0x0000'1234'5678'9A00ull, 0xFFFF'0000'0000'0040ull};
  const RayPlacement placements[] = {a, b};
  const auto records = make_tlas_instances(placements, addresses);
  ASSERT_EQ(records.size(), 2u);

  for (std::size_t i = 0; i < 2; ++i) {
    VkAccelerationStructureInstanceKHR vk{};
    std::memcpy(&vk.transform, placements[i].transform.data(), sizeof(vk.transform));
    vk.instanceCustomIndex = placements[i].material & 0xFFFFFF;
    vk.mask = 0xFF;
    vk.instanceShaderBindingTableRecordOffset = 0;
    vk.flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
    vk.accelerationStructureReference = addresses[i];
    EXPECT_EQ(std::memcmp(&vk, &records[i], sizeof(vk)), 0) << "record " << i;
  }
  EXPECT_EQ(records[1].custom_index_and_mask & 0xFFFFFFu, 0x345678u);
  EXPECT_EQ(records[0].sbt_offset_and_flags, 0x01000000u);
}

TEST(TlasInstances, UnequalListsAreAProgrammingFault) {
  const RayPlacement placements[2] = {};
  const std::uint64_t addresses[1] = {64};
  EXPECT_THROW((void)make_tlas_instances(placements, addresses), zem::Panic);
}

// A minimal module: header, then the given instructions.
std::vector<std::uint32_t> module_with(std::initializer_list<std::uint32_t> body) {
  std::vector<std::uint32_t> words = {kSpirvMagic, 0x00010400, 0, 16, 0};
  words.insert(words.end(), body);
  return words;
}

TEST(RayModuleCheck, NamesTheStageOfABadModule) {
  constexpr std::uint32_t kShaderCap[] = {0x00020011, 1};
  constexpr std::uint32_t kGeometryCap[] = {0x00020011, 2};
  constexpr std::uint32_t kRayTracingCap[] = {0x00020011, 4479};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    bool geometry_feature;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", {}, true, "miss shader is not SPIR-V"},
      {"wrong magic", {0x03022307, 0x00010400, 0, 1, 0}, true, "miss shader is not SPIR-V"},
      {"plain", module_with({kShaderCap[0], kShaderCap[1], kRayTracingCap[0], kRayTracingCap[1]}), false, std::nullopt},
      {"geometry without the feature", module_with({kShaderCap[0], kShaderCap[1], kGeometryCap[0], kGeometryCap[1]}),
       false, "miss shader requires the geometryShader feature"},
      {"geometry with the feature", module_with({kGeometryCap[0], kGeometryCap[1]}), true, std::nullopt},
      // The value 2 as an operand of another instruction is not the capability.
      {"2 elsewhere", module_with({0x00030047, 2, 0x00020011}), false, std::nullopt},
      {"truncated instruction", module_with({0x00050047, 1}), false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(check_ray_module(c.words, "miss", c.geometry_feature)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace zem_radiance
