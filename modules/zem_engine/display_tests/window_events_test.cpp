// The window bridge against a real window: a private Xvfb server, an SDL
// window, input sent with xdotool through the XTEST extension, and a cursor
// lock request applied to the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "zem_engine/window.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_input/input.hpp"

namespace zem_engine {
namespace {

using zem_input::Input;

class RealWindow : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(640, 480);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    auto system = start_window_system();
    ASSERT_TRUE(system) << system.error().to_string();
    ASSERT_EQ(*system, WindowSystem::X11);
    window = SDL_CreateWindow("zem engine events", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    world.insert_resource(Input{});
    // Keys go to the window under the pointer (no window manager runs).
    xdotool("mousemove 160 120");
    ASSERT_TRUE(pump_until([&] { return SDL_GetKeyboardFocus() == window; })) << "the window never got the focus";
  }
  void TearDown() override {
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    xvfb.reset();
  }

  static void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Feeds window events until the condition holds; false after 10 s.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) feed_window_event(world, e);
      if (done()) return true;
      SDL_Delay(5);
    }
    return false;
  }
  Input& input() { return *world.resource_mut<Input>(); }

  std::optional<zem_graphics::testing::XvfbServer> xvfb;
  SDL_Window* window = nullptr;
  zem_ecs::World world;
};

TEST_F(RealWindow, KeysArriveByTheirNormalisedCodeNames) {
  xdotool("keydown a");
  xdotool("keydown shift");
  xdotool("keydown KP_1");
  EXPECT_TRUE(pump_until([&] {
    const auto& held = input().held;
    return held.contains("a") && held.contains("shift") && held.contains("numpad1");
  })) << "held: "
      << input().held.size();
  for (const char* name : {"a", "shift", "numpad1"}) EXPECT_TRUE(input().just_pressed.contains(name)) << name;

  zem_input::input_end_frame(input());
  xdotool("keyup KP_1");
  xdotool("keyup shift");
  xdotool("keyup a");
  EXPECT_TRUE(pump_until([&] {
    return !input().held.contains("a") && !input().held.contains("shift") && !input().held.contains("numpad1");
  }));
  for (const char* name : {"a", "shift", "numpad1"}) EXPECT_TRUE(input().just_released.contains(name)) << name;
}

TEST_F(RealWindow, WheelButtonsAndCursorArriveWithTheirValues) {
  input().viewport_origin = {10.0f, 20.0f};
  xdotool("mousemove 100 90");
  EXPECT_TRUE(pump_until([&] { return input().cursor_position == glm::vec2(90.0f, 70.0f); }))
      << input().cursor_position.x << ", " << input().cursor_position.y;

  xdotool("click 4");
  xdotool("click 4");
  xdotool("click 5");
  xdotool("click 4");
  EXPECT_TRUE(pump_until([&] { return input().wheel == 2.0f; })) << input().wheel;

  xdotool("mousedown 3");
  EXPECT_TRUE(pump_until([&] { return input().held.contains("mouseright"); }));
  xdotool("mouseup 3");
  xdotool("click 1");
  EXPECT_TRUE(pump_until(
      [&] { return input().just_released.contains("mouseright") && input().just_released.contains("mouseleft"); }));
  EXPECT_TRUE(input().held.empty());
}

TEST_F(RealWindow, ALockRequestHidesAndLocksTheCursor) {
  SdlCursorWindow cursor(window);
  CursorState applied;
  input().cursor_lock_requested = true;
  apply_cursor_state(cursor, world, true, applied);
  EXPECT_TRUE(applied.lock);
  EXPECT_TRUE(applied.hidden);
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

  // While locked, the delta is the mouse's own motion.
  pump_until([] { return true; });
  zem_input::input_end_frame(input());
  xdotool("mousemove_relative -- 7 -3");
  EXPECT_TRUE(pump_until([&] { return input().cursor_delta != glm::vec2(0.0f); }));

  apply_cursor_state(cursor, world, false, applied);
  EXPECT_FALSE(applied.lock);
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

}  // namespace
}  // namespace zem_engine
