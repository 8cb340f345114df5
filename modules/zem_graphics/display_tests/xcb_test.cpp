// The Xcb path: a window made with xcb directly, a surface and a few frames.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "zem_graphics/swapchain.hpp"
#include "zem_graphics/testing/log_capture.hpp"
#include "zem_graphics/testing/render.hpp"
#include "zem_graphics/testing/xvfb.hpp"

namespace zem_graphics {
namespace {

using namespace swapchain;

// Brings up a Gfx on a raw xcb connection, checks that a surface of another display kind is
// refused, then clears and presents three frames. The Vulkan objects live in an inner block, so
// they are gone before the window and connection they were made from. The log is read last and so
// includes messages from that teardown.
TEST(XcbWindow, SurfaceSwapchainAndFrames) {
  testing::LogCapture log({"zem_graphics", "zem_graphics::swapchain"});
  auto xvfb = testing::XvfbServer::start();
  ASSERT_TRUE(xvfb) << xvfb.error().to_string();
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through the connection's error state, not by returning null.
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(connection, window);
  // xcb queues requests; the flush sends the create and map requests to the server before Vulkan
  // uses the window.
  xcb_flush(connection);

  {
    setenv("ZEM_VALIDATION", "1", 1);
    auto made = gfx_new(XcbDisplay{connection}, "zem xcb test");
    unsetenv("ZEM_VALIDATION");
    ASSERT_TRUE(made) << made.error().to_string();
    std::unique_ptr<Gfx> gfx = std::move(*made);

    // The surface must come from the display kind the instance was made for.
    auto wrong = create_surface(*gfx, XlibDisplay{nullptr}, XlibWindow{1});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "A requested extension is not supported");

    auto surface = create_surface(*gfx, XcbDisplay{connection}, XcbWindow{window});
    ASSERT_TRUE(surface) << surface.error().to_string();
    auto chain = create_swapchain(*gfx, *surface, 200, 100, false, true);
    ASSERT_TRUE(chain) << chain.error().to_string();
    EXPECT_EQ(chain->extent.width, 200u);
    EXPECT_EQ(chain->extent.height, 100u);
    EXPECT_NE(chain->present_mode, VK_PRESENT_MODE_FIFO_RELAXED_KHR);
    // With two alternating frame slots, the third frame reuses the first one's slot.
    for (int i = 0; i < 3; ++i) {
      auto frame = begin_frame(*chain, *gfx);
      ASSERT_TRUE(frame && *frame);
      testing::begin_color_pass(*gfx, (*frame)->command_buffer, (*frame)->image_view, (*frame)->extent,
                                {{0.2f, 0.4f, 0.6f, 1.0f}});
      // Nothing is drawn; the pass only clears the image.
      gfx->device().fns.vkCmdEndRendering((*frame)->command_buffer);
      ASSERT_TRUE(end_frame(*chain, *gfx, **frame));
    }
    release_swapchain(*chain, *gfx);
    destroy_surface(*gfx, *surface);
  }
  xcb_destroy_window(connection, window);
  xcb_disconnect(connection);
  EXPECT_EQ(log.lines(spdlog::level::warn, "vulkan:"), std::vector<std::string>{});
  EXPECT_EQ(log.lines(spdlog::level::warn, "GPU memory leak"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zem_graphics
