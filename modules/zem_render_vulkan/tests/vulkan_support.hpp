// Test support for the renderer's GPU side: a headless Gfx on the software
// driver with validation on (the device layer's own fixture), which also
// fails a test on any renderer warning it did not expect.
#pragma once

#include "vulkan.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_graphics/testing/render.hpp"

namespace zem_render::vulkan::testing {

class RendererGpu : public zem_graphics::testing::HeadlessGpu {
protected:
  void TearDown() override {
    if (renderer) renderer_destroy(*renderer, *gfx);
    renderer.reset();
    HeadlessGpu::TearDown();
    EXPECT_EQ(warnings(), expected_warnings);
  }
  // The renderer's warnings, without the one every renderer on the software
  // driver gives at creation (it has no ray tracing).
  std::vector<std::string> warnings() const {
    auto lines = render_log.lines(spdlog::level::warn);
    std::erase(lines, kNoRayTracingNotice);
    return lines;
  }
  static constexpr const char* kNoRayTracingNotice =
      "water ray tracing disabled: ray-tracing extensions and features are unavailable";
  zem_graphics::testing::LogCapture render_log{{"zem_render::vulkan"}};
  std::vector<std::string> expected_warnings;
  std::unique_ptr<VulkanRenderer> renderer;
};

}  // namespace zem_render::vulkan::testing

namespace zem_render::vulkan::testing {

// An sRGB colour image the main pass draws into, read back after each frame.
struct Offscreen {
  zem_graphics::resources::GpuImage image;
  zem_graphics::resources::GpuBuffer readback;

  static Offscreen make(const zem_graphics::Gfx& gfx, std::uint32_t w, std::uint32_t h,
                        VkFormat format = VK_FORMAT_R8G8B8A8_SRGB) {
    using namespace zem_graphics::resources;
    Offscreen o;
    auto image = create_image(gfx, w, h, format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_SAMPLE_COUNT_1_BIT, "view target");
    EXPECT_TRUE(image);
    o.image = *image;
    auto rb = create_buffer(gfx, std::uint64_t{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback,
                            "read back", false);
    EXPECT_TRUE(rb);
    o.readback = *rb;
    return o;
  }
  void destroy(const zem_graphics::Gfx& gfx) {
    zem_graphics::resources::destroy_image(image, gfx);
    zem_graphics::resources::destroy_buffer(readback, gfx);
  }
  ViewTarget target() const { return {image.image, image.view, image.width, image.height, image.format}; }

  // Records `draw` between the caller's own layout changes, as a view's
  // owner does, submits, waits, and keeps the pixels for `pixel`.
  template <typename Draw>
  void frame(const zem_graphics::Gfx& gfx, Draw&& draw) {
    using namespace zem_graphics;
    auto submitted = zem_graphics::resources::submit_once(gfx, [&](VkCommandBuffer cmd) {
      image_barrier(gfx, cmd, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      draw(cmd);
      image_barrier(gfx, cmd, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {image.width, image.height, 1};
      gfx.device().fns.vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer,
                                              1, &copy);
    });
    ASSERT_TRUE(submitted) << submitted.error().to_string();
    auto bytes = zem_graphics::resources::mapped_bytes(readback);
    pixels.assign(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t{image.width} * image.height * 4);
  }
  std::array<int, 4> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }
  std::vector<std::uint8_t> pixels;
};

}  // namespace zem_render::vulkan::testing
