// Test support for the renderer's GPU side: a headless Gfx on the software
// driver with validation on (the device layer's own fixture), which also
// fails a test on any renderer warning it did not expect.
#pragma once

#include "../../zem_graphics/tests/support/gpu_fixture.hpp"
#include "../../zem_graphics/tests/support/render.hpp"
#include "zem_render/vulkan.hpp"

namespace zem_render::vulkan::testing {

class RendererGpu : public zem_graphics::testing::HeadlessGpu {
protected:
  void TearDown() override {
    if (renderer) renderer_destroy(*renderer, *gfx);
    renderer.reset();
    HeadlessGpu::TearDown();
    EXPECT_EQ(render_log.lines(spdlog::level::warn), expected_warnings);
  }
  zem_graphics::testing::LogCapture render_log{{"zem_render::vulkan"}};
  std::vector<std::string> expected_warnings;
  std::unique_ptr<VulkanRenderer> renderer;
};

}  // namespace zem_render::vulkan::testing
