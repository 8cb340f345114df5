// The per-format scene pipeline table, and the main pass's grid and grass
// geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_support.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_render::vulkan {
namespace {

using testing::RendererGpu;

std::size_t built_count(const PipelineSet& set) {
  return static_cast<std::size_t>(std::ranges::count_if(set.built, [](VkPipeline p) { return p != VK_NULL_HANDLE; }));
}

TEST_F(RendererGpu, ScenePipelinesAreBuiltOnFirstUseOnly) {
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made) << made.error().to_string();
  renderer = std::move(*made);
  PipelineSet& set = pipeline_set(*renderer, VK_FORMAT_R8G8B8A8_SRGB);
  EXPECT_EQ(built_count(set), 0u);
  EXPECT_EQ(&pipeline_set(*renderer, VK_FORMAT_R8G8B8A8_SRGB), &set);
  EXPECT_EQ(renderer->pipelines.size(), 1u);

  const VkPipeline mesh = scene_pipeline(*renderer, *gfx, set, ScenePipeline::Mesh);
  ASSERT_NE(mesh, VK_NULL_HANDLE) << (set.failure ? set.failure->to_string() : "");
  EXPECT_EQ(scene_pipeline(*renderer, *gfx, set, ScenePipeline::Mesh), mesh);
  EXPECT_EQ(built_count(set), 1u);
  EXPECT_EQ(scene_pipeline(*renderer, *gfx, set, ScenePipeline::TerrainWireframe) != VK_NULL_HANDLE,
            gfx->features().fill_mode_non_solid);
  EXPECT_FALSE(set.failure);

  // Every row builds, each once.
  for (std::size_t i = 0; i < kScenePipelineCount; ++i) scene_pipeline(*renderer, *gfx, set, ScenePipeline(i));
  EXPECT_EQ(built_count(set), gfx->features().fill_mode_non_solid ? 17u : 14u);
  EXPECT_FALSE(set.failure);

  // The shadow-map pass draws into its RGBA16F compatibility target.
  PipelineSet& shadow = pipeline_set(*renderer, VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_NE(&shadow, &set);
  EXPECT_EQ(renderer->pipelines.size(), 2u);
  EXPECT_EQ(built_count(shadow), 0u);
}

zem_gamesys::terrain::Terrain terrain(float size, std::uint32_t resolution) {
  zem_gamesys::terrain::Terrain t;
  t.size = size;
  t.resolution = resolution;
  t.heights.assign(std::size_t{resolution} * resolution, 0.0f);
  return t;
}

TEST(GrassGridCounts, KeepsTheAspectUnderTheBladeLimit) {
  using Counts = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const glm::mat4 identity(1.0f);
  // 200 x 200 cells shrink to 128 x 128.
  EXPECT_EQ(grass_grid_counts(0.5f, terrain(100, 65), identity), (Counts{{128, 128}}));
  // Small fields keep their own counts; a partial cell still counts.
  EXPECT_EQ(grass_grid_counts(1.0f, terrain(10.5f, 2), identity), (Counts{{11, 11}}));
  // The world scale of the x and z axes counts, and the product stays within 16384.
  auto stretched = grass_grid_counts(0.1f, terrain(100, 65), glm::scale(identity, {4.0f, 1.0f, 1.0f}));
  ASSERT_TRUE(stretched);
  EXPECT_LE(std::uint64_t{stretched->first} * stretched->second, 16384u);
  EXPECT_EQ(stretched->first, 256u);
  EXPECT_EQ(stretched->second, 64u);
  // A very long, thin field: rows never push the count past the limit.
  auto thin = grass_grid_counts(0.001f, terrain(100, 65), glm::scale(identity, {1000.0f, 1.0f, 0.001f}));
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->first, 16384u);
  EXPECT_EQ(thin->second, 1u);
}

TEST(GrassGridCounts, RefusesFieldsThatCannotCarryGrass) {
  const glm::mat4 identity(1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(0, 65), identity));
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(inf, 65), identity));
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(10, 1), identity));
  EXPECT_FALSE(grass_grid_counts(0.0f, terrain(10, 65), identity));
  EXPECT_FALSE(grass_grid_counts(nan, terrain(10, 65), identity));
  glm::mat4 flat = glm::scale(identity, {1.0f, 0.0f, 1.0f});
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(10, 65), flat));
  glm::mat4 broken = identity;
  broken[3][0] = nan;
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(10, 65), broken));
  // A scale whose axis length overflows the float range.
  EXPECT_FALSE(grass_grid_counts(0.5f, terrain(10, 65), glm::scale(identity, {1e30f, 1.0f, 1.0f})));
}

TEST(GridModel, CentresOnTheRoundedCameraInEitherPlane) {
  const glm::vec3 camera{2.5f, -3.5f, 7.4f};
  glm::mat4 xz = grid_model(draw::kGridXZ, 10.0f, camera);
  EXPECT_EQ(xz[0], glm::vec4(25, 0, 0, 0));
  EXPECT_EQ(xz[2], glm::vec4(0, 0, 25, 0));
  EXPECT_EQ(xz[3], glm::vec4(3, 0, 7, 1));  // halves away from zero
  glm::mat4 xy = grid_model(draw::kGridXY, 10.0f, camera);
  EXPECT_FLOAT_EQ(xy[1][1], -4.371139e-08f);
  EXPECT_EQ(xy[3], glm::vec4(3, -4, -0.001f, 1));
  // The plane's +y normal turns to +z.
  glm::vec3 normal = glm::vec3(xy * glm::vec4(0, 1, 0, 0));
  EXPECT_NEAR(normal.z, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace zem_render::vulkan
