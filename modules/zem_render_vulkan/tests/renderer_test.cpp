// The renderer object: offscreen targets under stable ids, views drawn into
// them and read back, and its release, explicit or by its owner. The
// fixture fails a test on any validation message, so the targets' layout
// changes are checked too.
#include <gtest/gtest.h>

#include <optional>

#include "vulkan_scene.hpp"
#include "vulkan_support.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_render_vulkan/renderer.hpp"

namespace zem_render::vulkan {
namespace {

using testing::RendererGpu;
using zem_graphics::testing::compare_images;
using zem_graphics::testing::ImageView;

// Only whether a call succeeded, and its error.
template <typename T>
zem::Result<void> outcome(zem::Result<T> got) {
  if (!got) return zem::fail(std::move(got));
  return {};
}

class RendererObject : public RendererGpu {
protected:
  void SetUp() override {
    RendererGpu::SetUp();
    if (!gfx) return;
    auto made = Renderer::create(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    object.emplace(std::move(*made));
  }
  void TearDown() override {
    object.reset();
    RendererGpu::TearDown();
  }

  // Records through `record` into one submission and waits for it.
  template <typename Record>
  zem::Result<void> submit(Record&& record) {
    zem::Result<void> recorded;
    auto done = zem_graphics::resources::submit_once(*gfx, [&](VkCommandBuffer cmd) { recorded = record(cmd); });
    if (!done) return done;
    return recorded;
  }

  std::optional<Renderer> object;
};

TEST_F(RendererObject, TargetsKeepTheirIdsAcrossResizesAndIdsAreNeverReused) {
  auto a = object->create_target(16, 16);
  auto b = object->create_target(32, 8, VK_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_TRUE(object->target(*b));
  EXPECT_EQ(object->target(*b)->width, 32u);
  EXPECT_EQ(object->target(*b)->height, 8u);
  EXPECT_EQ(object->target(*b)->format, VK_FORMAT_B8G8R8A8_UNORM);

  ASSERT_TRUE(object->resize_target(*a, 20, 10));
  ASSERT_TRUE(object->target(*a));
  EXPECT_EQ(object->target(*a)->width, 20u);
  EXPECT_EQ(object->target(*a)->height, 10u);
  EXPECT_EQ(object->target(*a)->format, VK_FORMAT_R8G8B8A8_SRGB);

  object->destroy_target(*a);
  EXPECT_FALSE(object->target(*a));
  object->destroy_target(*a);  // an unknown id does nothing
  auto c = object->create_target(4, 4);
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *a);
  EXPECT_NE(*c, *b);
  EXPECT_TRUE(object->target(*b)) << "destroying one target leaves the others";

  struct Refusal {
    zem::Result<void> got;
    std::string message;
  };
  const Refusal refusals[] = {
      {object->resize_target(*a, 8, 8), fmt::format("no view target {}", a->value)},
      {outcome(object->create_target(0, 4)), "view target size 0x4 has a zero side"},
      {object->resize_target(*b, 8, 0), "view target size 8x0 has a zero side"},
      {outcome(object->create_target(4, 4, VK_FORMAT_R16G16B16A16_SFLOAT)),
       "view target format R16G16B16A16_SFLOAT is not an 8-bit RGBA or BGRA format"},
      {outcome(object->read_back(*c)), fmt::format("view target {} has not been drawn yet", c->value)},
      {outcome(object->read_back(*a)), fmt::format("no view target {}", a->value)},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.got) << r.message;
    EXPECT_EQ(r.got.error().to_string(), r.message);
  }
  EXPECT_EQ(object->target(*b)->width, 32u) << "a refused resize keeps the target as it was";
}

TEST_F(RendererObject, AViewInATargetReadsBackAsTheSameViewInTheCallersImage) {
  testing::DemoScene demo;
  const draw::RenderView view = demo.view();
  object->prepare_frame(demo.world);
  auto id = object->create_target(64, 64);
  ASSERT_TRUE(id);
  ASSERT_TRUE(submit([&](VkCommandBuffer cmd) { return object->record_view(cmd, 0, *id, view, demo.world); }));
  auto first = object->read_back(*id);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->width, 64u);
  ASSERT_EQ(first->bytes.size(), 64u * 64u * 4u);

  // The unlit cube shows its own colour where the camera sees it.
  const glm::mat4 view_proj = draw::camera_view_proj(view);
  const glm::vec4 clip = view_proj * glm::vec4(-1.5f, 0.5f, 0.0f, 1.0f);
  const glm::uvec2 cube((glm::vec2(clip) / clip.w + 1.0f) * 0.5f * 64.0f);
  ASSERT_LT(std::max(cube.x, cube.y), 64u);
  const std::size_t at = (std::size_t{cube.y} * 64 + cube.x) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(first->bytes[at + c], demo.unlit_color[c] * 255.0f, 1.0f) << c;

  // The caller's own image gets the same picture.
  auto caller = testing::Offscreen::make(*gfx, 64, 64);
  object->prepare_frame(demo.world);
  caller.frame(*gfx, [&](VkCommandBuffer cmd) {
    auto recorded = object->record_view(cmd, 1, caller.target(), view, demo.world);
    ASSERT_TRUE(recorded) << recorded.error().to_string();
  });
  caller.destroy(*gfx);
  const auto same = compare_images({first->bytes, 64, 64}, {caller.pixels, 64, 64}, 1);
  EXPECT_TRUE(same.matches()) << same.describe();

  // Drawn again, the target starts from what the last frame left (sampled
  // layout) and holds the same picture.
  object->prepare_frame(demo.world);
  ASSERT_TRUE(submit([&](VkCommandBuffer cmd) { return object->record_view(cmd, 2, *id, view, demo.world); }));
  auto second = object->read_back(*id);
  ASSERT_TRUE(second);
  const auto again = compare_images({second->bytes, 64, 64}, {first->bytes, 64, 64}, 1);
  EXPECT_TRUE(again.matches()) << again.describe();
}

TEST_F(RendererObject, DestroyFreesTargetsOnceAndAMovedFromRendererOwnsNothing) {
  ASSERT_TRUE(object->create_target(8, 8));
  ASSERT_FALSE(live().empty());
  Renderer moved = std::move(*object);
  object.reset();  // the moved-from object releases nothing
  ASSERT_FALSE(live().empty());
  moved.destroy();
  EXPECT_TRUE(live().empty());
  moved.destroy();  // and again from its destructor
}

}  // namespace
}  // namespace zem_render::vulkan
