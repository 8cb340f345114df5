// The post effects that read the scene's depth, and the image pass, on the
// software driver with validation on: a scene colour and a depth made of
// flat rectangles go straight into the post scene image and depth, the
// passes run, and the output is checked for what each effect must do.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_post.hpp"
#include "vulkan_support.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_post/post.hpp"

namespace zem_render::vulkan {
namespace {

using testing::Offscreen;
using testing::RendererGpu;
using zem_gamesys::post::Override;
using zem_gamesys::post::PostEffects;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::Tonemap;
using zem_gamesys::post::VolumeShape;
using namespace zem_graphics;
using namespace zem_graphics::resources;

constexpr std::uint32_t kSize = 64;

float encode(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return s * 255.0f;
}

struct ColourRect {
  VkRect2D rect;
  glm::vec3 colour;
};
struct DepthRect {
  VkRect2D rect;
  float depth;
};

// A camera at the origin looking down -z: 90 degrees, near 0.5, far 100.
struct Camera {
  glm::mat4 view_proj = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.5f, 100.0f);
  zem_post::PostView post_view() const { return {view_proj, glm::vec3(0.0f), glm::vec3(0, 0, -1), false, false}; }
  // The depth a plane facing the camera at `distance` leaves in the buffer.
  float depth_of(float distance) const {
    const glm::vec4 clip = view_proj * glm::vec4(0, 0, -distance, 1);
    return clip.z / clip.w;
  }
  // The scene point a pixel of the given depth shows.
  glm::vec3 point(std::uint32_t x, std::uint32_t y, float depth) const {
    const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / float(kSize) * 2.0f - 1.0f;
    const glm::vec4 h = glm::inverse(view_proj) * glm::vec4(ndc, depth, 1.0f);
    return glm::vec3(h) / h.w;
  }
};

// The effects of one global volume, with exposure plain (no tone curve) so
// the output is the effect's colour, clamped and encoded.
zem_ecs::World world_with(const PostEffects& effects) {
  zem_ecs::World world;
  PostVolume v;
  v.shape = VolumeShape::Global;
  v.effects = effects;
  v.effects.exposure.mode = Override::On;
  v.effects.exposure.tonemap = Tonemap::None;
  (void)world.insert(world.spawn_entity(), v);
  return world;
}

class PostEffectsGpu : public RendererGpu {
protected:
  void SetUp() override {
    RendererGpu::SetUp();
    auto made = renderer_new(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    renderer = std::move(*made);
    target = Offscreen::make(*gfx, kSize, kSize);
  }
  void TearDown() override {
    target.destroy(*gfx);
    RendererGpu::TearDown();
  }

  // Fills the scene colour (black, then the rectangles) and the depth (the
  // far plane, then the rectangles) and records the frame's passes.
  void run(const zem_post::PostFrame& frame, const std::vector<ColourRect>& colours,
           const std::vector<DepthRect>& depths) {
    auto depth = create_image(*gfx, kSize, kSize, renderer->depth_format,
                              VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              renderer->samples, "test depth");
    ASSERT_TRUE(depth);
    const std::uint32_t slot = next_view_slot(*renderer, frame_id_++);
    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto set = prepare_post_view(*renderer, *gfx, kSize, kSize, frame);
      ASSERT_TRUE(set) << set.error().to_string();
      const GpuImage& scene = (*set)->scene;
      const auto& fns = gfx->device().fns;
      image_barrier(*gfx, cmd, scene.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      {
        zem_graphics::Attachment color;
        color.view = scene.view;
        color.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        color.load = VK_ATTACHMENT_LOAD_OP_CLEAR;
        color.clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        zem_graphics::RenderingScope scope(*gfx, cmd, {{kSize, kSize}, color, std::nullopt, std::nullopt});
        for (const ColourRect& r : colours) {
          VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
          clear.clearValue.color = {{r.colour.r, r.colour.g, r.colour.b, 1.0f}};
          const VkClearRect where{r.rect, 0, 1};
          fns.vkCmdClearAttachments(cmd, 1, &clear, 1, &where);
        }
      }

      image_barrier(*gfx, cmd, depth->image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      {
        zem_graphics::Attachment depth_attachment;
        depth_attachment.view = depth->view;
        depth_attachment.layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depth_attachment.load = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth_attachment.clear.depthStencil = {1.0f, 0};
        zem_graphics::RenderingScope scope(*gfx, cmd, {{kSize, kSize}, std::nullopt, depth_attachment, std::nullopt});
        for (const DepthRect& r : depths) {
          VkClearAttachment clear{VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
          clear.clearValue.depthStencil = {r.depth, 0};
          const VkClearRect where{r.rect, 0, 1};
          fns.vkCmdClearAttachments(cmd, 1, &clear, 1, &where);
        }
      }

      auto recorded = record_post_passes(*renderer, *gfx, cmd, slot, **set, *depth, frame, {}, target.target());
      ASSERT_TRUE(recorded) << recorded.error().to_string();
    });
    destroy_image(*depth, *gfx);
  }

  zem_post::PostFrame frame_of(const PostEffects& effects) {
    auto frame = zem_post::evaluate_post_settings(world_with(effects), camera.post_view(), kSize, kSize);
    EXPECT_TRUE(frame);
    return frame ? *frame : zem_post::PostFrame{};
  }

  int red(std::uint32_t x, std::uint32_t y) { return target.pixel(x, y)[0]; }

  Camera camera;
  Offscreen target;
  std::uint64_t frame_id_ = 0;
};

const VkRect2D kWhole{{0, 0}, {kSize, kSize}};

TEST_F(PostEffectsGpu, FogMovesFarPixelsTowardTheFogColourByDistance) {
  PostEffects fx;
  fx.fog.mode = Override::On;
  fx.fog.density = 0.08f;
  fx.fog.tint = glm::vec3(1.0f, 0.5f, 0.25f);
  fx.fog.scattering = 0.0f;
  fx.fog.max_distance = 60.0f;
  zem_post::PostFrame frame = frame_of(fx);
  ASSERT_EQ(frame.passes.front().entry, "fs_fog");
  // A known light without shadows: the fog's own colour is 0.2 x tint x light.
  frame.post.light_color = glm::vec4(2.0f, 2.0f, 2.0f, 1.0f);
  frame.post.light_dir = glm::vec4(0, -1, 0, 0);
  frame.post.light_shadow = glm::vec4(0.0f);
  const glm::vec3 fog_colour = 0.2f * fx.fog.tint * 2.0f;
  const glm::vec3 source(0.1f, 0.6f, 0.9f);
  // Left third near, middle third far, right third sky (no depth written).
  const float near = 3.0f, far = 25.0f;
  run(frame, {{kWhole, source}},
      {{{{0, 0}, {kSize / 3, kSize}}, camera.depth_of(near)},
       {{{kSize / 3, 0}, {kSize / 3, kSize}}, camera.depth_of(far)}});

  for (std::uint32_t y = 2; y < kSize; y += 7) {
    for (std::uint32_t x = 1; x < kSize; x += 5) {
      float distance = fx.fog.max_distance;  // the sky: fog up to the greatest distance
      if (x < kSize / 3)
        distance = glm::length(camera.point(x, y, camera.depth_of(near)));
      else if (x < 2 * kSize / 3)
        distance = glm::length(camera.point(x, y, camera.depth_of(far)));
      const float kept = std::exp(-fx.fog.density * std::min(distance, fx.fog.max_distance));
      const glm::vec3 expected = source * kept + fog_colour * (1.0f - kept);
      const auto p = target.pixel(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], encode(expected[k]), 2.5f) << x << "," << y << " channel " << k;
    }
  }
  // Farther is closer to the fog colour.
  EXPECT_LT(std::abs(target.pixel(40, 32)[0] - encode(fog_colour.r)),
            std::abs(target.pixel(10, 32)[0] - encode(fog_colour.r)));
}

TEST_F(PostEffectsGpu, AmbientOcclusionDarkensTheCreaseBesideANearerBlock) {
  PostEffects fx;
  fx.ambient.mode = Override::On;
  fx.ambient.radius = 2.0f;
  fx.ambient.strength = 2.0f;
  const zem_post::PostFrame frame = frame_of(fx);
  ASSERT_EQ(frame.passes.front().entry, "fs_ao");
  // A grey wall 10 units away and a block standing 1 in front of its left
  // half: where they meet, the wall is enclosed.
  run(frame, {{kWhole, glm::vec3(0.5f)}},
      {{kWhole, camera.depth_of(10.0f)}, {{{0, 0}, {kSize / 2, kSize}}, camera.depth_of(9.0f)}});
  std::string row;
  for (std::uint32_t x = 24; x < kSize; ++x) row += std::to_string(red(x, 32)) + " ";
  const int open_wall = red(56, 32);
  int crease = 255;
  for (std::uint32_t x = kSize / 2; x < kSize / 2 + 4; ++x) crease = std::min(crease, red(x, 32));
  EXPECT_NEAR(open_wall, encode(0.5f), 2.0f) << "a flat face is not occluded: " << row;
  EXPECT_LT(crease, open_wall - 8) << row;
}

TEST_F(PostEffectsGpu, DepthOfFieldBlursTheFarEdgeAndKeepsTheFocusPlaneSharp) {
  PostEffects fx;
  fx.focus.mode = Override::On;
  fx.focus.distance = 5.0f;
  fx.focus.range = 2.0f;
  fx.focus.strength = 1.0f;
  zem_post::PostFrame frame = frame_of(fx);
  ASSERT_EQ(frame.passes.front().entry, "fs_dof");
  frame.post.info.w = 6.0f;  // a blur of up to 6 pixels at this small size
  // Black left, white right; the top half at the focus distance, the bottom far.
  run(frame, {{{{kSize / 2, 0}, {kSize / 2, kSize}}, glm::vec3(1.0f)}},
      {{{{0, 0}, {kSize, kSize / 2}}, camera.depth_of(5.0f)},
       {{{0, kSize / 2}, {kSize, kSize / 2}}, camera.depth_of(40.0f)}});
  auto greys = [&](std::uint32_t y) {
    int n = 0;
    for (std::uint32_t x = 0; x < kSize; ++x) n += red(x, y) > 8 && red(x, y) < 247;
    return n;
  };
  EXPECT_EQ(greys(12), 0) << "the focus plane stays sharp";
  EXPECT_GE(greys(48), 4) << "the far edge is blurred";
  EXPECT_EQ(red(2, 48), 0);
  EXPECT_EQ(red(kSize - 3, 48), 255);
}

TEST_F(PostEffectsGpu, FxaaSoftensAHardDiagonalEdge) {
  PostEffects fx;
  fx.image.mode = Override::On;
  fx.image.fxaa = true;
  fx.image.sharpen = 0.0f;
  const zem_post::PostFrame frame = frame_of(fx);
  ASSERT_EQ(frame.passes.back().entry, "fs_image");
  // White below a staircase that climbs one pixel every four.
  std::vector<ColourRect> stairs;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    const std::uint32_t edge = std::min(y * 4, kSize);
    if (edge > 0) stairs.push_back({{{0, std::int32_t(y)}, {edge, 1}}, glm::vec3(1.0f)});
  }
  run(frame, stairs, {});
  int intermediate = 0;
  for (std::uint32_t y = 0; y < kSize / 4; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const int v = red(x, y);
      intermediate += v > 8 && v < 247;
      const int distance = int(x) - int(y * 4);
      if (distance > 6) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      if (distance < -6) {
        EXPECT_EQ(v, 255) << x << "," << y;
      }
    }
  }
  EXPECT_GE(intermediate, int(kSize / 4)) << "about one softened pixel per row of the edge";
}

TEST_F(PostEffectsGpu, DepthViewGrowsWithDistanceAndMarksTheSky) {
  PostEffects fx;
  fx.fog.mode = Override::On;
  fx.fog.density = 0.01f;
  zem_post::PostFrame frame = frame_of(fx);
  constexpr float kScale = 40.0f;
  zem_post::PostPass pass;
  pass.target = zem_post::PostTarget::output();
  pass.entry = "fs_debug_depth";
  pass.uniform.dst = {float(kSize), float(kSize), 1.0f / kSize, 1.0f / kSize};
  pass.uniform.a = {0.0f, 0.0f, 0.0f, kScale};
  frame.passes = {pass};
  // Eight bands from 2 to 30 units away, left to right; the last column is sky.
  std::vector<DepthRect> bands;
  for (std::uint32_t i = 0; i < 8; ++i)
    bands.push_back({{{std::int32_t(i * 7), 0}, {7, kSize}}, camera.depth_of(2.0f + 4.0f * float(i))});
  run(frame, {}, bands);
  int previous = -1;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const int v = red(i * 7 + 3, 32);
    EXPECT_GT(v, previous) << "band " << i;
    previous = v;
    const float expected = (2.0f + 4.0f * float(i)) / kScale;
    EXPECT_NEAR(v, encode(expected), 2.0f) << "band " << i;
  }
  const auto sky = target.pixel(kSize - 2, 32);
  EXPECT_EQ(sky[0], 255);
  EXPECT_EQ(sky[1], 0);
  EXPECT_EQ(sky[2], 255);
}

}  // namespace
}  // namespace zem_render::vulkan
