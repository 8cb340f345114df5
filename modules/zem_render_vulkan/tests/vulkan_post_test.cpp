// Post-processing on the software driver with validation on: a grey-making
// volume, the sky's gradient behind the scene, bloom around one bright spot,
// the target sets and the plan limits the recording enforces.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_post.hpp"
#include "vulkan_scene.hpp"
#include "vulkan_support.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_json/codec.hpp"
#include "zem_post/post.hpp"
#include "zem_resource/resources.hpp"
#include "zem_sky/sky.hpp"

namespace zem_render::vulkan {
namespace {

using testing::Offscreen;
using testing::RendererGpu;
using zem_gamesys::post::Override;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::VolumeShape;
using namespace zem_graphics;
using namespace zem_graphics::resources;

float encode(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return s * 255.0f;
}

class PostGpu : public RendererGpu {
protected:
  void SetUp() override {
    RendererGpu::SetUp();
    auto made = renderer_new(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    renderer = std::move(*made);
  }

  // One view of the world through `view` with its post-processing.
  void draw(Offscreen& target, const draw::RenderView& view, const zem_ecs::World& world) {
    const std::uint32_t slot = next_view_slot(*renderer, frame_id_++);
    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto recorded = record_view_with_post(*renderer, *gfx, cmd, slot, target.target(), view, world, {});
      ASSERT_TRUE(recorded) << recorded.error().to_string();
    });
  }

  std::uint64_t frame_id_ = 0;
};

PostVolume global_volume() {
  PostVolume v;
  v.shape = VolumeShape::Global;
  return v;
}

TEST_F(PostGpu, GlobalSaturationZeroTurnsEveryPixelGrey) {
  testing::DemoScene demo;
  ASSERT_TRUE(demo.upload_terrains(*renderer, *gfx));
  Offscreen target = Offscreen::make(*gfx, 96, 96);

  // Without a volume the scene is colourful and no post state exists.
  draw(target, demo.view(), demo.world);
  int most_colour = 0;
  for (std::uint32_t y = 0; y < 96; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      const auto p = target.pixel(x, y);
      most_colour = std::max({most_colour, std::abs(p[0] - p[1]), std::abs(p[1] - p[2])});
    }
  }
  EXPECT_GT(most_colour, 40);
  EXPECT_FALSE(renderer->post);
  EXPECT_TRUE(renderer->scene_shadow_map) << "made by the first view, lights or not";

  PostVolume grey = global_volume();
  grey.effects.color.mode = Override::On;
  grey.effects.color.saturation = 0.0f;
  const auto e = zem_scene::spawn_named(demo.world, "grey", {});
  (void)demo.world.insert(e, grey);
  draw(target, demo.view(), demo.world);
  for (std::uint32_t y = 0; y < 96; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      const auto p = target.pixel(x, y);
      ASSERT_NEAR(p[0], p[1], 1) << x << "," << y;
      ASSERT_NEAR(p[1], p[2], 1) << x << "," << y;
      ASSERT_EQ(p[3], 255);
    }
  }
  // One pass (fs_final), so the set holds only its scene image.
  ASSERT_TRUE(renderer->post);
  ASSERT_EQ(renderer->post->target_sets.size(), 1u);
  for (const auto& t : renderer->post->target_sets[0].targets) EXPECT_FALSE(t);
  EXPECT_EQ(renderer->post->pipelines.size(), 1u);
  target.destroy(*gfx);
}

// A project whose lock enables the sky, one object with "sky" data and a
// camera looking at the horizon: every pixel is background, and matches the
// sky's bands for its view ray. Broken data still draws (the default sky)
// after one warning.
struct SkyCase {
  const char* json;
  std::size_t warnings;
  std::uint32_t mode;
};
class SkyGpu : public PostGpu, public ::testing::WithParamInterface<SkyCase> {};

TEST_P(SkyGpu, BackgroundFollowsTheViewRays) {
  const SkyCase& c = GetParam();
  zem::testing::LogCapture sky_log("zem_sky");
  const auto root = std::filesystem::temp_directory_path() / ("zem_post_sky_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::ofstream(root / "circuits.lock") << "version = 1\n[[circuit]]\nid = \"zem_sky\"\n";
  zem_core::App app;
  app.world.insert_resource(zem_resource::Resources(root));
  zem_sky::install_sky(app);

  zem_scene::Transform eye;
  eye.translation = {0, 1, 0};
  eye.rotation = glm::angleAxis(0.35f, glm::vec3(1, 0, 0));  // looking a little up, along -z
  const auto camera = zem_scene::spawn_named(app.world, "camera", eye);
  (void)app.world.insert(camera, zem_gamesys::Camera{zem_gamesys::Perspective{90.0f, 0.1f, 100.0f}});
  const auto sky = zem_scene::spawn_named(app.world, "sky", {});
  zem_gamesys::scene_file::ExtraData extra;
  extra.entries.emplace("sky", *zem_json::read_text<zem_json::Value>(c.json));
  (void)app.world.insert(sky, extra);
  zem_core::app_tick(app, 1.0f / 60.0f);
  zem_core::app_tick(app, 1.0f / 60.0f);
  const SkyFrame frame = *app.world.resource<SkyFrame>();
  ASSERT_TRUE(frame.enabled);
  EXPECT_EQ(sky_log.lines().size(), c.warnings);
  EXPECT_EQ(frame.mode, c.mode);
  std::filesystem::remove_all(root);

  constexpr std::uint32_t kSize = 64;
  Offscreen target = Offscreen::make(*gfx, kSize, kSize);
  const draw::RenderView view = *draw::camera_matrices(app.world, camera, 1.0f);
  draw(target, view, app.world);

  const glm::mat4 inverse = glm::inverse(view.projection * view.view);
  const auto smooth = [](float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  int checked = 0;
  float lowest = 1.0f, highest = -1.0f;
  for (std::uint32_t y = 0; y < kSize; y += 3) {
    for (std::uint32_t x = 0; x < kSize; x += 3) {
      const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / float(kSize) * 2.0f - 1.0f;
      const glm::vec4 h = inverse * glm::vec4(ndc, 1.0f, 1.0f);
      const glm::vec3 ray = glm::normalize(glm::vec3(h) / h.w - view.camera_position);
      lowest = std::min(lowest, ray.y);
      highest = std::max(highest, ray.y);
      const float up = std::clamp(ray.y * 0.5f + 0.5f, 0.0f, 1.0f);
      glm::vec3 c = glm::mix(frame.bottom, frame.horizon, smooth(0.0f, 0.48f, up));
      c = glm::mix(c, frame.top, smooth(0.48f, 1.0f, up));
      c += std::pow(std::max(glm::dot(ray, glm::normalize(frame.sun_dir)), 0.0f), 900.0f) *
           glm::vec3(1.0f, 0.82f, 0.55f) * 2.0f;
      c *= frame.intensity;
      const auto p = target.pixel(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], encode(c[k]), 2.0f) << x << "," << y << " channel " << k;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 22 * 22);
  // Both bands' blends are in view: below the horizon and well above it.
  EXPECT_LT(lowest, -0.2f);
  EXPECT_GT(highest, 0.6f);
  target.destroy(*gfx);
}

INSTANTIATE_TEST_SUITE_P(
    Skies, SkyGpu,
    ::testing::Values(SkyCase{R"({"mode": "gradient", "top": "#2050a0", "horizon": "#c0d0e0",
                                  "bottom": "#302010", "intensity": 0.9})",
                              0, 1},
                      SkyCase{R"({"mode": ["gradient"], "top": "#2050a0"})", 1, 0},  // not a sky: the default one
                      SkyCase{R"(["gradient", "#2050a0", "light blue", "#302010"])", 1, 1}));  // default horizon

// A 2 x 2 block of bright HDR colour at the centre of a 64 x 64 scene, put
// straight into the post scene image: every level of the bloom chain halves
// the size, so the centre stays on a texel corner and the glow must come out
// mirror-symmetric in x, in y and across the diagonal.
TEST_F(PostGpu, BloomOfOneBrightSpotSpreadsSymmetrically) {
  constexpr std::uint32_t kSize = 64;
  zem_ecs::World world;
  PostVolume glow = global_volume();
  glow.effects.glow.mode = Override::On;
  glow.effects.glow.threshold = 1.0f;
  glow.effects.glow.intensity = 1.0f;
  glow.effects.glow.radius = 1.0f;
  (void)world.insert(world.spawn_entity(), glow);
  auto frame = zem_post::evaluate_post_settings(world, zem_post::PostView{}, kSize, kSize);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->passes.size(), 12u);

  Offscreen target = Offscreen::make(*gfx, kSize, kSize);
  auto depth = create_image(*gfx, kSize, kSize, renderer->depth_format,
                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, renderer->samples,
                            "test depth");
  ASSERT_TRUE(depth);
  const std::uint32_t slot = next_view_slot(*renderer, 0);
  target.frame(*gfx, [&](VkCommandBuffer cmd) {
    auto set = prepare_post_view(*renderer, *gfx, kSize, kSize, *frame);
    ASSERT_TRUE(set) << set.error().to_string();
    const GpuImage& scene = (*set)->scene;
    image_barrier(*gfx, cmd, depth->image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    image_barrier(*gfx, cmd, scene.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    {
      zem_graphics::RenderingDesc clear;
      clear.extent = {kSize, kSize};
      clear.color =
          zem_graphics::Attachment{scene.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR};
      const zem_graphics::RenderingScope rendering(*gfx, cmd, clear);
      VkClearAttachment bright{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      bright.clearValue.color = {{40.0f, 40.0f, 40.0f, 1.0f}};
      const VkClearRect spot{{{kSize / 2 - 1, kSize / 2 - 1}, {2, 2}}, 0, 1};
      gfx->device().fns.vkCmdClearAttachments(cmd, 1, &bright, 1, &spot);
    }
    auto recorded = record_post_passes(*renderer, *gfx, cmd, slot, **set, *depth, *frame, {}, target.target());
    ASSERT_TRUE(recorded) << recorded.error().to_string();
  });
  destroy_image(*depth, *gfx);

  int worst = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const auto p = target.pixel(x, y);
      for (const auto& q : {target.pixel(kSize - 1 - x, y), target.pixel(x, kSize - 1 - y), target.pixel(y, x)}) {
        worst = std::max(worst, std::abs(p[0] - q[0]));
      }
    }
  }
  EXPECT_LE(worst, 1);
  // The spot itself is white; its glow falls off with distance.
  EXPECT_EQ(target.pixel(32, 32)[0], 255);
  const int near = target.pixel(36, 32)[0];
  const int mid = target.pixel(42, 32)[0];
  const int far = target.pixel(60, 32)[0];
  EXPECT_GT(near, mid);
  EXPECT_GT(mid, far);
  EXPECT_GT(mid, 10);
  // All eleven glow targets exist at their sizes.
  const PostTargetSet& set = renderer->post->target_sets[0];
  for (std::uint8_t i = zem_post::target::kBloomDown1; i < zem_post::target::kBloomUp1 + 5; ++i) {
    ASSERT_TRUE(set.targets[i]) << int(i);
    EXPECT_EQ(set.targets[i]->width, std::max(kSize / zem_post::post_targets[i].divisor, 1u));
  }
  EXPECT_FALSE(set.targets[zem_post::target::kColorA]);
  target.destroy(*gfx);
}

TEST_F(PostGpu, TargetSetsPerSizeAndPlanLimits) {
  zem_ecs::World world;
  PostVolume v = global_volume();
  v.effects.color.mode = Override::On;
  v.effects.color.contrast = 1.5f;
  (void)world.insert(world.spawn_entity(), v);
  const auto frame = zem_post::evaluate_post_settings(world, zem_post::PostView{}, 100, 50);
  ASSERT_TRUE(frame);
  auto made = prepare_post_view(*renderer, *gfx, 100, 50, *frame);
  ASSERT_TRUE(made);
  PostTargets& post = *renderer->post;
  EXPECT_EQ(post.samples, static_cast<std::uint32_t>(renderer->samples));

  // A plan naming "color_a" and "bloom_down_6" adds just those two.
  zem_post::PostFrame more = *frame;
  more.passes.front().input_a = zem_post::PostTarget::target(zem_post::target::kColorA);
  more.passes.front().input_b = zem_post::PostTarget::target(zem_post::target::kBloomDown1 + 5);
  ASSERT_TRUE(prepare_post_view(*renderer, *gfx, 100, 50, more));
  const PostTargetSet& set = post.target_sets[0];
  int made_targets = 0;
  for (const auto& t : set.targets) made_targets += t ? 1 : 0;
  EXPECT_EQ(made_targets, 2);
  EXPECT_EQ(set.targets[zem_post::target::kBloomDown1 + 5]->width, 1u);
  EXPECT_EQ(set.targets[zem_post::target::kBloomDown1 + 5]->height, 1u);

  // A fourth size retires the oldest set until its frame has finished.
  for (std::uint32_t size : {32u, 16u, 8u}) ASSERT_TRUE(prepare_post_view(*renderer, *gfx, size, size, *frame));
  ASSERT_EQ(post.target_sets.size(), 3u);
  EXPECT_EQ(post.target_sets.front().width, 32u);
  ASSERT_EQ(renderer->retired.size(), 1u);
  EXPECT_EQ(renderer->retired[0].images.size(), 3u);  // scene and two targets

  // Plans the recording refuses, before anything is recorded.
  Offscreen target = Offscreen::make(*gfx, 8, 8);
  auto refuse = [&](zem_post::PostFrame bad, const std::string& message) {
    PostTargetSet& small = post.target_sets.back();
    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto recorded = record_post_passes(*renderer, *gfx, cmd, 0, small, small.scene, bad, {}, target.target());
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.error().to_string(), message);
    });
  };
  zem_post::PostFrame long_plan = *frame;
  long_plan.passes.assign(zem_post::kMaxPostPasses + 1, frame->passes.front());
  refuse(long_plan, "too many post passes");
  zem_post::PostFrame scene_write = *frame;
  scene_write.passes.front().target = zem_post::PostTarget::scene();
  refuse(scene_write, "post passes can't write the scene");
  zem_post::PostFrame missing = *frame;
  missing.passes.front().input_a = zem_post::PostTarget::target(zem_post::target::kAo);
  refuse(missing, "post target missing");
  target.destroy(*gfx);

  // Another sample count makes the state again, with the plain depth type.
  ASSERT_NE(renderer->samples, VK_SAMPLE_COUNT_1_BIT);
  renderer->samples = VK_SAMPLE_COUNT_1_BIT;
  ASSERT_TRUE(prepare_post_view(*renderer, *gfx, 8, 8, *frame));
  EXPECT_EQ(renderer->post->samples, 1u);
  EXPECT_EQ(renderer->post->target_sets.size(), 1u);
}

}  // namespace
}  // namespace zem_render::vulkan
