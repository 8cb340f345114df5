// Renderer construction on the software driver and its teardown, whole or
// after a failure at any step.
#include <gtest/gtest.h>

#include "vulkan_support.hpp"

namespace zem_render::vulkan {
namespace {

using testing::RendererGpu;

TEST_F(RendererGpu, BuildsEverythingSharedAndNoPipelines) {
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made) << made.error().to_string();
  renderer = std::move(*made);
  VulkanRenderer& r = *renderer;
  EXPECT_NE(r.shader_module, VK_NULL_HANDLE);
  for (VkDescriptorSetLayout l : r.set_layouts) EXPECT_NE(l, VK_NULL_HANDLE);
  // The ray-tracing fields are compared with the device's features instead of fixed values, so the
  // test holds on devices with and without ray tracing.
  EXPECT_EQ(r.ray_set_layout != VK_NULL_HANDLE, gfx->features().ray_tracing_pipeline);
  EXPECT_EQ(r.ray_tracing_unavailable, !gfx->features().ray_tracing_pipeline);
  EXPECT_EQ(r.ray_query, gfx->features().ray_query);
  EXPECT_NE(r.pipeline_layout, VK_NULL_HANDLE);
  EXPECT_NE(r.frame_set, VK_NULL_HANDLE);
  EXPECT_NE(r.white_set, VK_NULL_HANDLE);
  EXPECT_EQ(r.frame_uniforms.size, 24576u);
  EXPECT_EQ(r.white.width, 1u);
  EXPECT_EQ(r.white.format, VK_FORMAT_R8G8B8A8_SRGB);
  // Construction leaves the pipeline map empty, so a renderer that has drawn nothing holds no
  // pipelines.
  EXPECT_TRUE(r.pipelines.empty());
  EXPECT_EQ(r.samples, static_cast<VkSampleCountFlagBits>(gfx->msaa_samples()));
  EXPECT_EQ(r.depth_format, VK_FORMAT_D32_SFLOAT);

  // The size check together with the lookups below proves that exactly these seven kinds exist. A
  // cube, for instance, has 6 faces × 2 triangles × 3 = 36 indices.
  ASSERT_EQ(r.primitives.size(), 7u);
  const std::pair<MeshKind, std::uint32_t> counts[] = {
      {MeshKind::Cube, 36},      {MeshKind::Sphere, 3840}, {MeshKind::Plane, 6},   {MeshKind::Quad, 6},
      {MeshKind::Cylinder, 384}, {MeshKind::Torus, 5760},  {MeshKind::Pyramid, 18}};
  for (auto [kind, indices] : counts) {
    ASSERT_TRUE(r.primitives.contains(kind));
    EXPECT_EQ(r.primitives.at(kind).index_count, indices);
    // Indices are 32-bit, so the cube's buffer must be 36 × 4 = 144 bytes.
    EXPECT_EQ(r.primitives.at(kind).indices.size, indices * 4u);
  }
  // Names the allocator keeps for its report.
  std::vector<std::string> names;
  for (const auto& a : live()) names.push_back(a.name);
  for (const char* want : {"frame uniforms", "white", "Cube", "Torus", "Pyramid"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

TEST_F(RendererGpu, DestroyFreesEveryAllocationAndASecondDestroyDoesNothing) {
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made);
  renderer = std::move(*made);
  // Without this check, the empty list after destruction would prove nothing.
  ASSERT_FALSE(live().empty());
  renderer_destroy(*renderer, *gfx);
  EXPECT_TRUE(live().empty());
  // Handles must be reset to null, not just destroyed, so that the repeated calls find nothing
  // left to release.
  EXPECT_EQ(renderer->shader_module, VK_NULL_HANDLE);
  renderer_destroy(*renderer, *gfx);  // and again from TearDown
}

// A failure before any step leaves nothing behind: no allocation, no
// validation message (both checked by the fixture).
TEST_F(RendererGpu, AFailureAtAnyStepCleansUp) {
  for (int step : {0, 1, 3, 4, 5, 6, 8, 9}) {
    // The build stops with an error just before the given step, so each pass has a different
    // amount of finished work to undo. Step 0 stops before anything is built.
    auto made = detail::renderer_new_until(*gfx, step, gfx->msaa_samples());
    ASSERT_FALSE(made) << step;
    // The message must name the requested step. Otherwise a genuine error at an earlier step would
    // pass for the forced one.
    EXPECT_NE(made.error().to_string().find(fmt::format("before step {}", step)), std::string::npos);
    EXPECT_TRUE(live().empty()) << "step " << step;
  }
}

// The result is the highest count that is no greater than the request and present in all three
// masks. Asking for 4 when one mask holds only 1 and 2 gives 2, and a request of 0 still gives 1.
TEST(RendererTargets, SampleCountFallsToWhatSampledDepthSupports) {
  constexpr VkSampleCountFlags all = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT;
  EXPECT_EQ(usable_samples(4, all, all, all), VK_SAMPLE_COUNT_4_BIT);
  EXPECT_EQ(usable_samples(4, all, all, VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT), VK_SAMPLE_COUNT_2_BIT);
  EXPECT_EQ(usable_samples(4, all, VK_SAMPLE_COUNT_1_BIT, all), VK_SAMPLE_COUNT_1_BIT);
  EXPECT_EQ(usable_samples(1, all, all, all), VK_SAMPLE_COUNT_1_BIT);
  EXPECT_EQ(usable_samples(0, all, all, all), VK_SAMPLE_COUNT_1_BIT);
}

}  // namespace
}  // namespace zem_render::vulkan
