// The ray-tracing side on a device without ray-tracing pipelines (the
// software driver): what refuses before touching the GPU, and the creation
// error.
#include <gtest/gtest.h>

#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_radiance/acceleration.hpp"
#include "zem_radiance/pipeline.hpp"

namespace zem_radiance {
namespace {

using RayGpu = zem_graphics::testing::HeadlessGpu;

TEST_F(RayGpu, WithoutRayTracingThePipelineIsRefusedAndNothingStaysAllocated) {
  if (gfx->features().ray_tracing_pipeline)
    GTEST_SKIP() << "the device " << gfx->device_name() << " has ray-tracing pipelines";
  auto state = ray_tracing_new(*gfx, {});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().to_string(), "ray-tracing extensions and features are unavailable");
  EXPECT_TRUE(live().empty());
}

TEST_F(RayGpu, RefusalsThatNeverReachTheGpu) {
  // A zero-size target or no descriptor set records nothing: the command
  // buffer is never touched (a null one would crash the driver).
  RayTracing state;
  const VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(std::uintptr_t{1});
  for (auto [sets, w, h] : {std::tuple{0, 64u, 64u}, std::tuple{1, 0u, 64u}, std::tuple{1, 64u, 0u}}) {
    auto done = dispatch_water_rays(state, *gfx, VK_NULL_HANDLE, std::span(&set, sets), w, h);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "ray dispatch has incomplete descriptors or extent");
  }

  RayScene scene;
  EXPECT_TRUE(build_blas(scene, *gfx, {}));  // an empty list keeps the scene as it is
  EXPECT_TRUE(build_tlas(scene, *gfx, {}));  // and 0 placements build nothing
  EXPECT_FALSE(scene.tlas);
  const RayPlacement placements[3] = {};
  auto mismatch = build_tlas(scene, *gfx, placements);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "TLAS transform count must match BLAS count");
  destroy_acceleration_structures(scene, *gfx);
}

}  // namespace
}  // namespace zem_radiance
