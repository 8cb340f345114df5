// A real window under a private Xvfb server: surface, swapchain, frames with
// a resize in between, a frame copied back, validation silent, no leaks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/sdl_window.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_graphics/testing/log_capture.hpp"
#include "zem_graphics/testing/render.hpp"
#include "zem_graphics/testing/triangle_wgsl.hpp"
#include "zem_graphics/testing/xvfb.hpp"

namespace zem_graphics {
namespace {

using namespace swapchain;
using namespace resources;
using namespace pipeline;

// Runs the swapchain, pipeline and resource code against a live X server. Each test gets its own
// server, window, device, swapchain and triangle pipeline from SetUp, then passes frames through
// begin_frame, draw and end_frame on that one swapchain. Tests provoke a rebuild by resizing the
// window or by setting the swapchain's requested size and needs_rebuild. TearDown idles the
// device, destroys things in dependency order, and turns leftover allocations and logged Vulkan
// warnings into failures, so a test also covers the whole life cycle.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The resize test counts the swapchain's debug lines; at a higher level they would be dropped
    // and the count would be 0.
    zem::log::target("zem_graphics::swapchain")->set_level(spdlog::level::debug);
    auto server = testing::XvfbServer::start();
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    // SDL_Init reads this, so it is set first; the handles must come out as Xlib ones even on a
    // Wayland desktop.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("zem graphics test", 0, 0, 320, 240, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto found = window_handles(window);
    ASSERT_TRUE(found) << found.error().to_string();
    handles = *found;
    ASSERT_TRUE(std::holds_alternative<XlibDisplay>(handles->display));

    setenv("ZEM_VALIDATION", "1", 1);
    auto made = gfx_new(handles->display, "zem graphics display test");
    // Unset before the assertion, so a failed gfx_new does not leave validation on for later
    // tests.
    unsetenv("ZEM_VALIDATION");
    ASSERT_TRUE(made) << made.error().to_string();
    gfx = std::move(*made);
    // Without the layer, TearDown's check for Vulkan warnings would pass while proving nothing.
    ASSERT_FALSE(log.lines(spdlog::level::info, "Vulkan validation enabled").empty());
    ASSERT_TRUE(gfx->surface_functions() && gfx->swapchain_functions());

    auto made_surface = create_surface(*gfx, handles->display, handles->window);
    ASSERT_TRUE(made_surface) << made_surface.error().to_string();
    surface = *made_surface;
    auto made_chain = create_swapchain(*gfx, surface, 320, 240, true, false);
    ASSERT_TRUE(made_chain) << made_chain.error().to_string();
    chain.emplace(std::move(*made_chain));
    EXPECT_EQ(chain->extent.width, 320u);
    EXPECT_EQ(chain->extent.height, 240u);
    EXPECT_EQ(chain->present_mode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_FALSE(chain->needs_rebuild);
    EXPECT_EQ(chain->images.size(), chain->image_views.size());
    EXPECT_EQ(chain->images.size(), chain->render_finished.size());

    PipelineDesc desc;
    desc.vertex_entry = "vs_main";
    desc.fragment_entry = "fs_main";
    // Dynamic rendering needs the pipeline's colour format to equal that of the attachment it
    // draws into.
    desc.color_format = chain->format;
    auto triangle_module = create_shader_module(*gfx, testing::kTriangleWgsl, "zem test triangle");
    ASSERT_TRUE(triangle_module) << triangle_module.error().to_string();
    // Stored at once so that TearDown destroys it even if a later assertion leaves SetUp early.
    // Both stages share this one module, so it is listed once.
    modules.push_back(*triangle_module);
    desc.vertex_module = *triangle_module;
    VkShaderModule fragment = *triangle_module;
    auto info = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    ASSERT_EQ(gfx->device().fns.vkCreatePipelineLayout(gfx->device().handle, &info, nullptr, &layout), VK_SUCCESS);
    desc.layout = layout;
    auto made_pipeline = create_graphics_pipeline(gfx->device(), desc, fragment);
    ASSERT_TRUE(made_pipeline) << made_pipeline.error().to_string();
    triangle = *made_pipeline;
  }

  // GoogleTest calls this even after a fatal failure in SetUp, hence the checks for what was never
  // made.
  void TearDown() override {
    if (gfx) {
      const DeviceFns& d = gfx->device().fns;
      // Tests may return right after their last end_frame, and objects the GPU still uses must not
      // be destroyed.
      d.vkDeviceWaitIdle(gfx->device().handle);
      if (triangle) d.vkDestroyPipeline(gfx->device().handle, triangle, nullptr);
      if (layout) d.vkDestroyPipelineLayout(gfx->device().handle, layout, nullptr);
      for (auto m : modules) d.vkDestroyShaderModule(gfx->device().handle, m, nullptr);
      // Vulkan requires a swapchain to go before the surface it was made from.
      if (chain) release_swapchain(*chain, *gfx);
      destroy_surface(*gfx, surface);
      {
        // Allocator calls are made under its mutex; the inner scope unlocks it before gfx.reset()
        // can destroy it.
        std::lock_guard lock(gfx->allocator()->mutex);
        EXPECT_TRUE(gfx->allocator()->allocator.live_allocations().empty());
      }
      // Reset by hand, while the window still exists and before the log is read, so that messages
      // from shutdown are checked too.
      gfx.reset();
    }
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    // Comparing with an empty list makes a failure print the offending lines.
    EXPECT_EQ(log.lines(spdlog::level::warn, "vulkan:"), std::vector<std::string>{});
    EXPECT_EQ(log.lines(spdlog::level::warn, "GPU memory leak"), std::vector<std::string>{});
  }

  // Clears the frame to blue and draws the red triangle.
  void draw(const AcquiredFrame& frame) {
    const DeviceFns& d = gfx->device().fns;
    testing::begin_color_pass(*gfx, frame.command_buffer, frame.image_view, frame.extent, {{0.0f, 0.0f, 1.0f, 1.0f}});
    d.vkCmdBindPipeline(frame.command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, triangle);
    // No vertex buffer is bound, so the shader itself must supply the three corners.
    d.vkCmdDraw(frame.command_buffer, 3, 1, 0, 0);
    d.vkCmdEndRendering(frame.command_buffer);
  }

  // Copies the frame's image into `target`, leaving it in attachment layout.
  void capture(const AcquiredFrame& frame, const GpuBuffer& target) {
    // Must be recorded after draw has ended its rendering, because the copy is not allowed inside
    // one. The barrier makes the colour writes visible to the copy.
    image_barrier(*gfx, frame.command_buffer, frame.image, VK_IMAGE_ASPECT_COLOR_BIT,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    // Zero row length and image height mean tightly packed rows, which rgba relies on.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {frame.extent.width, frame.extent.height, 1};
    gfx->device().fns.vkCmdCopyImageToBuffer(frame.command_buffer, frame.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                             target.buffer, 1, &copy);
    // The source access is 0 because the copy only read the image, so there are no writes to make
    // available.
    image_barrier(*gfx, frame.command_buffer, frame.image, VK_IMAGE_ASPECT_COLOR_BIT,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  }

  // A pixel as red, green, blue, alpha, whatever the swapchain's byte order.
  std::array<int, 4> rgba(std::span<const std::byte> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    // Four bytes per pixel without row padding: at width 400, pixel (200, 150) starts at (150 *
    // 400 + 200) * 4 = 240800.
    const std::byte* p = image.data() + (std::size_t{y} * width + x) * 4;
    std::array<int, 4> v{int(p[0]), int(p[1]), int(p[2]), int(p[3])};
    // In these formats blue comes first, so opaque red is stored as 0, 0, 255, 255 and the swap
    // gives 255, 0, 0, 255.
    if (chain->format == VK_FORMAT_B8G8R8A8_SRGB || chain->format == VK_FORMAT_B8G8R8A8_UNORM) std::swap(v[0], v[2]);
    return v;
  }

  void resize(int w, int h) {
    SDL_SetWindowSize(window, w, h);
    SDL_PumpEvents();
    int got_w = 0, got_h = 0;
    // The size SDL reports is passed on rather than w and h, since the window system may grant
    // another one.
    SDL_GetWindowSize(window, &got_w, &got_h);
    // The window owner's duty on a resize event.
    chain->requested_width = static_cast<std::uint32_t>(got_w);
    chain->requested_height = static_cast<std::uint32_t>(got_h);
    chain->needs_rebuild = true;
  }

  // Declared first, so it is destroyed last and captures from before SetUp until after TearDown.
  testing::LogCapture log{{"zem_graphics", "zem_graphics::swapchain"}};
  std::optional<testing::XvfbServer> xvfb;
  SDL_Window* window = nullptr;
  std::optional<WindowHandles> handles;
  std::unique_ptr<Gfx> gfx;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::optional<Swapchain> chain;
  std::vector<VkShaderModule> modules;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline triangle = VK_NULL_HANDLE;
};

TEST_F(WindowTest, TriangleDrawnForTenFramesAcrossAResize) {
  ASSERT_TRUE(chain);
  // Holds one 400x300 frame at four bytes per pixel, 480000 bytes.
  auto readback = create_buffer(*gfx, 400 * 300 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback,
                                "window capture", false);
  ASSERT_TRUE(readback);
  int presented = 0;
  std::optional<VkExtent2D> captured;
  std::vector<std::uint32_t> frame_indices;
  // begin_frame may yield no frame without an error, so attempts outnumber the ten frames wanted;
  // the limit turns a swapchain that never recovers into a failure instead of an endless loop.
  for (int attempt = 0; presented < 10 && attempt < 40; ++attempt) {
    // An attempt without a frame leaves presented at 5; the width test keeps the resize from being
    // repeated once the swapchain has been rebuilt.
    if (presented == 5 && chain->extent.width == 320) resize(400, 300);
    auto begun = begin_frame(*chain, *gfx);
    ASSERT_TRUE(begun) << begun.error().to_string();
    if (!*begun) continue;
    const AcquiredFrame& frame = **begun;
    frame_indices.push_back(frame.frame_index);
    draw(frame);
    // The tenth frame, well after the resize. The copy goes into the frame's own command buffer,
    // so it must precede end_frame.
    if (presented == 9) {
      capture(frame, *readback);
      captured = frame.extent;
    }
    auto ended = end_frame(*chain, *gfx, frame);
    ASSERT_TRUE(ended) << ended.error().to_string();
    ++presented;
  }
  ASSERT_EQ(presented, 10);
  // The two frame slots alternate.
  for (std::size_t i = 1; i < frame_indices.size(); ++i) EXPECT_NE(frame_indices[i], frame_indices[i - 1]);
  // The copy must have finished on the GPU before the mapped bytes are read.
  ASSERT_EQ(gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle), VK_SUCCESS);

  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->width, 400u);
  EXPECT_EQ(captured->height, 300u);
  auto image = mapped_bytes(*readback);
  // Channels of only 0 and 1 give exactly 0 and 255 in both UNORM and sRGB formats, so exact
  // comparison works.
  EXPECT_EQ(rgba(image, 400, 200, 150), (std::array{255, 0, 0, 255}));  // the triangle
  EXPECT_EQ(rgba(image, 400, 5, 5), (std::array{0, 0, 255, 255}));      // the clear colour
  EXPECT_EQ(rgba(image, 400, 200, 90), (std::array{255, 0, 0, 255}));   // near the apex, at the top
  EXPECT_EQ(rgba(image, 400, 200, 60), (std::array{0, 0, 255, 255}));
  EXPECT_EQ(rgba(image, 400, 200, 260), (std::array{0, 0, 255, 255}));
  const std::string rebuilt = "swapchain 400x300 " + format_name(chain->format) + " FIFO";
  // Exactly one line: none would mean no rebuild at the new size, two a needless second one.
  EXPECT_EQ(log.lines(spdlog::level::debug, rebuilt).size(), 1u) << rebuilt;
  // Has to be freed here, or TearDown counts it as a live allocation.
  destroy_buffer(*readback, *gfx);
}

TEST_F(WindowTest, AnAbandonedFrameDoesNotBlockTheNextOne) {
  ASSERT_TRUE(chain);
  auto first = begin_frame(*chain, *gfx);
  ASSERT_TRUE(first && *first) << (first ? "no frame" : first.error().to_string());
  const std::uint32_t slot = (*first)->frame_index;
  // The caller's recording failed: it never calls end_frame for this frame.

  auto next = std::async(std::launch::async, [&] { return begin_frame(*chain, *gfx); });
  if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "begin_frame waits forever on a frame slot that was never submitted";
    // A normal return would hang as well, because the future from std::async waits for its thread
    // when destroyed. _Exit does not flush stdio, so the failure text is flushed first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  auto again = next.get();
  ASSERT_TRUE(again) << again.error().to_string();
  ASSERT_TRUE(*again);
  // The slot must not advance for a frame that was never ended.
  EXPECT_EQ((*again)->frame_index, slot);
  draw(**again);
  auto ended = end_frame(*chain, *gfx, **again);
  ASSERT_TRUE(ended) << ended.error().to_string();
  // And the frames after it run normally.
  for (int i = 0; i < 3; ++i) {
    auto f = begin_frame(*chain, *gfx);
    ASSERT_TRUE(f && *f);
    draw(**f);
    ASSERT_TRUE(end_frame(*chain, *gfx, **f));
  }
}

TEST_F(WindowTest, TheSurfaceSizeWinsOverTheRequestedOne) {
  ASSERT_TRUE(chain);
  // An X11 surface reports its window's size, so a requested size (here a
  // zero one) only matters where the surface leaves the size to us.
  chain->requested_width = 0;
  chain->requested_height = 0;
  chain->needs_rebuild = true;
  auto f = begin_frame(*chain, *gfx);
  ASSERT_TRUE(f) << f.error().to_string();
  // One call must both rebuild and deliver a frame.
  ASSERT_TRUE(*f);
  EXPECT_FALSE(chain->needs_rebuild);
  EXPECT_EQ((*f)->extent.width, 320u);
  EXPECT_EQ((*f)->extent.height, 240u);
  draw(**f);
  ASSERT_TRUE(end_frame(*chain, *gfx, **f));
}

TEST_F(WindowTest, AResizeNobodyReportedIsRepairedFromTheSwapchainResults) {
  ASSERT_TRUE(chain);
  SDL_SetWindowSize(window, 256, 192);
  SDL_PumpEvents();
  // The owner does not tell the swapchain; acquire or present must.
  int frames = 0;
  // Needs the new width and two presented frames; frames at the old size count too, and 20
  // attempts bound the wait.
  for (int attempt = 0; attempt < 20 && !(chain->extent.width == 256 && frames >= 2); ++attempt) {
    auto f = begin_frame(*chain, *gfx);
    ASSERT_TRUE(f) << f.error().to_string();
    if (!*f) continue;
    draw(**f);
    ASSERT_TRUE(end_frame(*chain, *gfx, **f));
    ++frames;
  }
  EXPECT_EQ(chain->extent.width, 256u);
  EXPECT_EQ(chain->extent.height, 192u);
}

}  // namespace
}  // namespace zem_graphics
