// The editor windows' icon and class pair on a private Xvfb server, read
// back the way a desktop reads them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdio>
#include <string>

#include "zem_base/testing/run_program.hpp"
#include "zem_editor/window_identity.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/testing/xvfb.hpp"

// Last: Xlib's macros (None, ...) would break the headers above.
#include <SDL_syswm.h>

namespace zem_editor {
namespace {

using zem::testing::command_output;

TEST(WindowIdentity, TheIconIsTheBuiltInImage) {
  WindowIcon icon = window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->w, 256);
  EXPECT_EQ(icon->h, 256);
  EXPECT_EQ(icon->format->format, SDL_PIXELFORMAT_RGBA32);
  auto pixel = [&](int x, int y) {
    const auto* p = static_cast<const unsigned char*>(icon->pixels) + y * icon->pitch + x * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the rounded corner is clear";
  const auto fill = pixel(30, 128);  // the violet tile, left of the letter
  EXPECT_NEAR(fill[0], 0x98, 2);
  EXPECT_NEAR(fill[1], 0x75, 2);
  EXPECT_NEAR(fill[2], 0xF5, 2);
  EXPECT_EQ(fill[3], 255);
}

TEST(WindowIdentity, X11WindowsCarryTheInstanceAndTheAppId) {
  auto server = zem_graphics::testing::XvfbServer::start();
  ASSERT_TRUE(server) << server.error().to_string();
  prepare_window_app_id();
  ASSERT_EQ(zem_engine::start_editor_window_system(), zem_engine::WindowSystem::X11);
  for (std::string_view instance : {kMainWindowInstance, kPopupWindowInstance}) {
    SDL_Window* window = SDL_CreateWindow("identity", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window) << SDL_GetError();
    ASSERT_TRUE(set_window_app_id(window, instance));
    SDL_ShowWindow(window);
    WindowIcon icon = window_icon();
    SDL_SetWindowIcon(window, icon.get());
    SDL_PumpEvents();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    const std::string xid = std::to_string(info.info.x11.window);
    EXPECT_EQ(command_output("xprop -id " + xid + " WM_CLASS"),
              "WM_CLASS(STRING) = \"" + std::string(instance) + "\", \"dev.zem.Editor\"\n");
    const std::string icon_prop = command_output("xprop -len 8 -id " + xid + " _NET_WM_ICON");
    EXPECT_TRUE(icon_prop.starts_with("_NET_WM_ICON(CARDINAL) = \tIcon (256 x 256):")) << icon_prop;
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace zem_editor
