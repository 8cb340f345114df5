// The per-format scene pipeline table, and the main pass's grid and grass
// geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_record.hpp"
#include "vulkan_scene.hpp"
#include "vulkan_support.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_graphics/pending_pipeline.hpp"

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

// A view starts, before its passes record, every scene pipeline they then
// draw with and no other: recording asks for no pipeline that was not
// started, and leaves none of those it started unasked for.
TEST_F(RendererGpu, AViewStartsThePipelinesItsPassesDrawWith) {
  struct Case {
    const char* name;
    std::size_t extra_cubes;  // two and more share one instanced draw
    bool sun;                 // a shadow-casting sun: the shadow map's pipelines
    bool wireframe;
  };
  const Case cases[] = {{"cubes, terrain and water", 0, false, false},
                        {"instanced cubes under a sun", 12, true, false},
                        {"wireframe", 12, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (renderer) renderer_destroy(*renderer, *gfx);
    auto made = renderer_new(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    renderer = std::move(*made);
    testing::DemoScene demo(c.extra_cubes);
    if (c.sun) {
      zem_scene::Transform t;
      t.rotation = glm::angleAxis(glm::radians(-50.0f), glm::vec3(1.0f, 0.0f, 0.0f));
      const auto sun = zem_scene::spawn_named(demo.world, "sun", t);
      demo.world.insert(sun, zem_gamesys::Light{});
      zem_scene::propagate_transforms(demo.world);
    }
    ASSERT_TRUE(demo.upload_terrains(*renderer, *gfx));
    draw::RenderView view = demo.view();
    view.wireframe = c.wireframe;
    view.post_volumes = false;  // the main pass draws into the target itself
    auto target = testing::Offscreen::make(*gfx, 64, 64);

    // What the view's recording takes from the world, started ahead.
    MainPassInputs inputs = main_pass_inputs(*renderer, view, demo.world);
    auto items = upload_view_items(*renderer, *gfx, next_view_slot(*renderer, 0), inputs.lists);
    ASSERT_TRUE(items) << items.error().to_string();
    inputs.items = std::move(*items);
    start_view_pipelines(*renderer, *gfx, inputs, c.sun, target.target().format);
    std::map<VkFormat, std::array<bool, kScenePipelineCount>> started;
    for (const auto& [format, set] : renderer->pipelines) started[format] = set.tried;
    ASSERT_TRUE(started.contains(target.target().format));
    EXPECT_EQ(started.contains(VK_FORMAT_R16G16B16A16_SFLOAT), c.sun);

    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto recorded = record_scene(*renderer, *gfx, cmd, 0, target.target(), view, demo.world);
      ASSERT_TRUE(recorded) << recorded.error().to_string();
    });
    for (const auto& [format, set] : renderer->pipelines) {
      SCOPED_TRACE(zem_graphics::format_name(format));
      ASSERT_TRUE(started.contains(format));
      EXPECT_EQ(set.tried, started[format]);
      for (std::size_t i = 0; i < kScenePipelineCount; ++i) {
        EXPECT_FALSE(set.pending[i].pending()) << "started and never drawn with: " << i;
        if (set.tried[i] && (gfx->features().fill_mode_non_solid || !c.wireframe)) {
          EXPECT_NE(set.built[i], VK_NULL_HANDLE) << i;
        }
      }
      EXPECT_FALSE(set.failure);
    }
    const PipelineSet& main = renderer->pipelines.at(target.target().format);
    auto started_one = [&](ScenePipeline p) { return main.tried[static_cast<std::size_t>(p)]; };
    EXPECT_TRUE(started_one(ScenePipeline::Backdrop));
    EXPECT_TRUE(started_one(ScenePipeline::Grid));
    EXPECT_EQ(started_one(ScenePipeline::ShadowMesh), false);  // the shadow map's are of their own format
    EXPECT_FALSE(started_one(ScenePipeline::Sprite));
    target.destroy(*gfx);
  }
}

// A pipeline that fails to build on its thread is the set's failure, as one
// that fails on the spot is, and is not tried again.
TEST_F(RendererGpu, APipelineFailingOnItsThreadIsTheSetsFailure) {
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made) << made.error().to_string();
  renderer = std::move(*made);
  PipelineSet& set = pipeline_set(*renderer, VK_FORMAT_R8G8B8A8_SRGB);
  const auto mesh = static_cast<std::size_t>(ScenePipeline::Mesh);
  set.tried[mesh] = true;
  set.pending[mesh] = zem_graphics::pipeline::PendingPipeline::start(
      [] { return zem::Result<VkPipeline>(zem::fail("creating pipeline: the driver ran out")); });
  EXPECT_EQ(scene_pipeline(*renderer, *gfx, set, ScenePipeline::Mesh), VK_NULL_HANDLE);
  ASSERT_TRUE(set.failure);
  EXPECT_EQ(set.failure->to_string(), "scene pipeline fs_mesh: creating pipeline: the driver ran out");
  EXPECT_FALSE(set.pending[mesh].pending());
  EXPECT_EQ(scene_pipeline(*renderer, *gfx, set, ScenePipeline::Mesh), VK_NULL_HANDLE);
  // The other pipelines still build.
  EXPECT_NE(scene_pipeline(*renderer, *gfx, set, ScenePipeline::Grid), VK_NULL_HANDLE);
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
