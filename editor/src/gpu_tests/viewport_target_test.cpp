// The 3D views' targets on the software driver with the validation layer
// (the fixture fails a test on any message, so every layout change is
// checked): clamped sizes, one texture id for the target's life, drawing
// after each new image, and the GUI sampling the image through that id.
#include <gtest/gtest.h>

#include <optional>

#include "zem_editor/capture.hpp"
#include "zem_editor/viewport_target.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/readback.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

using namespace zem_graphics;

struct Pixel {
  int r, g, b, a;
};

Pixel pixel_at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

class ViewportTargetTest : public zem_graphics::testing::HeadlessGpu {
protected:
  void SetUp() override {
    HeadlessGpu::SetUp();
    if (!gfx) return;
    auto made = zem_render::vulkan::Renderer::create(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    renderer.emplace(std::move(*made));
    auto gui_made = zem_gui::VulkanRenderer::create(*gfx, VK_FORMAT_R8G8B8A8_UNORM, gui.fonts());
    ASSERT_TRUE(gui_made) << gui_made.error().to_string();
    gui_renderer = std::move(*gui_made);
    auto target_made = viewport_target_new(*gfx);
    ASSERT_TRUE(target_made) << target_made.error().to_string();
    target = *target_made;
  }
  void TearDown() override {
    if (gfx) {
      if (target) destroy_viewport_target(*target, *gfx, *renderer);
      if (gui_renderer) gui_renderer->destroy(*gfx);
      renderer.reset();
    }
    HeadlessGpu::TearDown();
  }

  zem::Result<bool> ensure(std::uint32_t w, std::uint32_t h) {
    return ensure_viewport_size(*target, *gfx, *renderer, gui, *gui_renderer, w, h);
  }

  // Draws an empty world cleared to `clear` (sRGB) into the target and reads it back.
  std::vector<std::uint8_t> draw(glm::vec4 clear) {
    zem_render::draw::RenderView view;
    view.clear_color = clear;
    renderer->prepare_frame(world);
    zem::Result<void> recorded;
    auto submitted = resources::submit_once(
        *gfx, [&](VkCommandBuffer cmd) { recorded = record_viewport(*target, *renderer, cmd, 0, view, world); });
    EXPECT_TRUE(submitted) << submitted.error().to_string();
    EXPECT_TRUE(recorded) << recorded.error().to_string();
    auto pixels = renderer->read_back(*target->image);
    EXPECT_TRUE(pixels) << pixels.error().to_string();
    return pixels ? pixels->bytes : std::vector<std::uint8_t>{};
  }

  zem_ecs::World world;
  std::optional<zem_render::vulkan::Renderer> renderer;
  zem_gui::Context gui;
  std::unique_ptr<zem_gui::VulkanRenderer> gui_renderer;
  std::optional<ViewportTarget> target;
};

TEST_F(ViewportTargetTest, SizesAreClampedAndAnImageIsMadeOnlyWhenTheClampedSizeChanges) {
  struct Case {
    std::uint32_t w, h;
    std::uint32_t want_w, want_h;
    bool changed;
  };
  const Case cases[] = {
      {0, 0, 1, 1, true},             // nothing asked: one pixel
      {1, 0, 1, 1, false},            // the same clamped size
      {10000, 300, 8192, 300, true},  // above the largest side
      {8192, 300, 8192, 300, false},
      {640, 360, 640, 360, true},
      {640, 360, 640, 360, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.w) + "x" + ::testing::PrintToString(c.h));
    auto changed = ensure(c.w, c.h);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(*changed, c.changed);
    EXPECT_EQ(target->width, c.want_w);
    EXPECT_EQ(target->height, c.want_h);
    ASSERT_TRUE(target->image);
    const auto image = renderer->target(*target->image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.want_w);
    EXPECT_EQ(image->height, c.want_h);
    EXPECT_EQ(image->format, VK_FORMAT_R8G8B8A8_SRGB);
  }
}

TEST_F(ViewportTargetTest, TheTextureIdAndImageIdStayAcrossResizesAndEachNewImageIsDrawnFromUndefined) {
  EXPECT_FALSE(target->texture_id);
  ASSERT_TRUE(ensure(32, 16));
  ASSERT_TRUE(target->texture_id);
  const ImTextureID id = *target->texture_id;
  const auto image_id = *target->image;
  EXPECT_EQ(gui_renderer->external_texture_count(), 1u);
  // Ids reserved afterwards come from the same counter and differ.
  EXPECT_NE(gui.reserve_texture_id(), id);

  auto first = draw({1.0f, 0.0f, 0.0f, 1.0f});
  ASSERT_EQ(first.size(), 32u * 16 * 4);
  const Pixel red = pixel_at(first, 32, 5, 5);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.g, 0);
  // Drawn twice: the second use starts from the sampled layout.
  auto again = draw({0.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(pixel_at(again, 32, 31, 15).g, 255);

  auto resized = ensure(48, 20);
  ASSERT_TRUE(resized);
  EXPECT_TRUE(*resized);
  EXPECT_EQ(*target->texture_id, id);
  EXPECT_EQ(*target->image, image_id);
  EXPECT_EQ(gui_renderer->external_texture_count(), 1u);
  // The new image's first use comes from UNDEFINED; the layer would report a
  // transition from a layout the image is not in.
  auto after = draw({0.0f, 0.0f, 1.0f, 1.0f});
  ASSERT_EQ(after.size(), 48u * 20 * 4);
  EXPECT_EQ(pixel_at(after, 48, 47, 19).b, 255);
}

TEST_F(ViewportTargetTest, TheGuiDrawsTheTargetsImageThroughItsTextureId) {
  ASSERT_TRUE(ensure(8, 8));
  (void)draw({0.0f, 1.0f, 0.0f, 1.0f});
  // Resized after the GUI learnt the id: the set now names the new image.
  ASSERT_TRUE(ensure(16, 16));
  (void)draw({1.0f, 1.0f, 0.0f, 1.0f});

  constexpr std::uint32_t kSide = 64;
  auto screen = resources::create_image(*gfx, kSide, kSide, VK_FORMAT_R8G8B8A8_UNORM,
                                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                        VK_SAMPLE_COUNT_1_BIT, "screen");
  ASSERT_TRUE(screen) << screen.error().to_string();
  ImDrawData* data = zem_gui::run_frame(gui, ImVec2(kSide, kSide), [&] {
    ImGui::GetWindowDrawList()->AddImage(*target->texture_id, ImVec2(0, 0), ImVec2(kSide, kSide / 2));
  });
  ASSERT_TRUE(gui_renderer->update_textures(*gfx, gui));
  std::optional<resources::GpuBuffer> buffer;
  zem::Result<void> recorded;
  auto submitted = resources::submit_once(*gfx, [&](VkCommandBuffer cmd) {
    barrier(*gfx, cmd,
            ImageBarrier{screen->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
    {
      RenderingDesc desc;
      desc.extent = {kSide, kSide};
      Attachment color;
      color.view = screen->view;
      color.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      color.load = VK_ATTACHMENT_LOAD_OP_CLEAR;
      color.clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
      desc.color = color;
      RenderingScope scope(*gfx, cmd, desc);
      recorded = gui_renderer->record(*gfx, cmd, 0, data, {kSide, kSide});
    }
    auto made = capture_viewport(*gfx, cmd, screen->image, kSide, kSide);
    if (made) buffer = std::move(*made);
  });
  ASSERT_TRUE(submitted) << submitted.error().to_string();
  ASSERT_TRUE(recorded) << recorded.error().to_string();
  ASSERT_TRUE(buffer);
  const auto bytes = readback_bytes(*buffer, kSide, kSide);
  resources::destroy_buffer(*buffer, *gfx);
  resources::destroy_image(*screen, *gfx);
  // The top half shows the target's latest image (yellow), the rest the
  // headless window's dark fill.
  const Pixel top = pixel_at(bytes, kSide, kSide / 2, kSide / 4);
  EXPECT_GT(top.r, 240);
  EXPECT_GT(top.g, 240);
  EXPECT_LT(top.b, 16);
  const Pixel bottom = pixel_at(bytes, kSide, kSide / 2, kSide * 3 / 4);
  EXPECT_LT(bottom.r, 100);
  EXPECT_LT(bottom.g, 100);
}

}  // namespace
}  // namespace zem_editor
