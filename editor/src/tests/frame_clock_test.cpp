// The frame driver's bookkeeping on an injected clock: time steps, the
// frames-per-second figure, the title, the screenshot frame, the idle wait
// and the screenshot's pixels.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zem_editor/frame_clock.hpp"
#include "zem_editor/popup_frame.hpp"

namespace zem_editor {
namespace {

using namespace std::chrono_literals;

TEST(FrameClock, StepsAreCappedAndNeverNegative) {
  FrameClock clock;
  const FrameInstant start{};
  clock.frame_clock = start;
  EXPECT_FLOAT_EQ(clock.advance(start + 2s), 0.25f);  // a 2 s frame advances 0.25 s
  EXPECT_FLOAT_EQ(clock.advance(start + 2s + 100ms), 0.1f);
  EXPECT_EQ(clock.frame_clock, start + 2s + 100ms);
  EXPECT_FLOAT_EQ(clock.advance(start + 1s), 0.0f);  // the clock went back
  EXPECT_EQ(clock.frame_clock, start + 1s);
}

// The figure is frames over the real time between them, whatever the game
// step was capped to, renewed every half second of drawing.
TEST(FrameClock, TheFigureIsTheRealRateOfTheLastFrames) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> intervals;
    std::optional<float> figure;  // after the last frame
  };
  const Case cases[] = {
      {"four frames of an eighth of a second", {125ms, 125ms, 125ms, 125ms}, 8.0f},
      {"before half a second passed", {125ms, 125ms, 125ms}, std::nullopt},
      // The game steps 0.25 s at most; the figure does not (it read 4).
      {"a window drawing 0.7 frames a second", {1430ms, 1430ms}, 1.0f / 1.43f},
      {"one frame after ten idle seconds",
       {20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 10000ms},
       8.0f / (7 * 0.02f + 10.0f)},
      {"eight frames later the pause no longer counts",
       {10000ms, 60ms, 60ms, 60ms, 60ms, 60ms, 60ms, 60ms, 60ms, 60ms},
       1.0f / 0.06f},
  };
  for (const Case& c : cases) {
    FrameClock clock;
    FrameInstant at{};
    clock.frame_clock = at;
    std::optional<float> figure;
    for (auto interval : c.intervals) {
      at += interval;
      clock.advance(at);
      figure = clock.count_frame();
    }
    ASSERT_EQ(figure.has_value(), c.figure.has_value()) << c.what;
    if (figure) {
      EXPECT_NEAR(*figure, *c.figure, 1e-3f * *c.figure) << c.what;
    }
  }
}

// The figure waits for the next half second of drawing, and a still
// editor (no frame) has no reason to change it.
TEST(FrameClock, AFigureComesEveryHalfSecondOfDrawing) {
  FrameClock clock;
  FrameInstant at{};
  clock.frame_clock = at;
  int figures = 0;
  for (int i = 0; i < 30; ++i) {
    at += 50ms;
    clock.advance(at);
    figures += clock.count_frame().has_value();
  }
  EXPECT_EQ(figures, 3);  // 1.5 s of frames
}

TEST(FrameClock, TitleShowsProjectSceneAndTheChangedMarkOnlyWhileEditing) {
  struct Case {
    std::optional<std::string_view> project, scene;
    bool playing, changed;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false, "Zem \u2014 No project \u2014 untitled.zscene"},
      {"Racer", "scenes/track.zscene", false, true, "Zem \u2014 Racer \u2014 scenes/track.zscene \u2022"},
      {"Racer", "scenes/track.zscene", true, true, "Zem \u2014 Racer \u2014 scenes/track.zscene"},
      {"Racer", std::nullopt, false, false, "Zem \u2014 Racer \u2014 untitled.zscene"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title(c.project, c.scene, c.playing, c.changed), c.want);
}

TEST(FrameClock, TheScreenshotIsTakenOnTheThirdFrameOrOnTheAskedOne) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 3}, {1, 3}, {3, 3}, {4, 4}, {10, 10}};
  for (auto [frames, want] : cases) EXPECT_EQ(screenshot_threshold(frames), want) << frames;
}

// Frames come at once while something moves, at the GUI's own rate while it
// asks for a later frame (a blinking caret, a running export), and not at
// all otherwise: an idle editor draws nothing.
TEST(FrameClock, AnIdleEditorHasNoFrameDue) {
  struct Case {
    bool continuous;
    std::optional<double> delay;
    bool poll;
    std::optional<double> wait;
  };
  const Case cases[] = {
      {true, std::nullopt, true, 0.0},  // playing, the camera or world moving, or a screenshot pending
      {false, 0.0, true, 0.0},          // the GUI asks for a frame at once
      {false, 0.2, false, 0.2},         // a caret's blink
      {false, 20.0, false, 20.0},      {false, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const NextFrame next = next_frame(c.continuous, c.delay);
    EXPECT_EQ(next.poll, c.poll);
    if (!c.poll) {
      EXPECT_EQ(next.wait_seconds, c.wait);
    }
  }
}

TEST(FrameClock, ScreenshotsFollowTheSwapchainFormat) {
  const std::vector<std::uint8_t> pixel = {10, 20, 30, 0};
  auto rgba = screenshot_rgba(VK_FORMAT_R8G8B8A8_SRGB, pixel);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(*rgba, (std::vector<std::uint8_t>{10, 20, 30, 255}));
  auto bgra = screenshot_rgba(VK_FORMAT_B8G8R8A8_UNORM, pixel);
  ASSERT_TRUE(bgra);
  EXPECT_EQ(*bgra, (std::vector<std::uint8_t>{30, 20, 10, 255}));
  auto other = screenshot_rgba(VK_FORMAT_A2B10G10R10_UNORM_PACK32, pixel);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().to_string().find("not 8-bit RGBA or BGRA"), std::string::npos);
}

TEST(PopupFrame, OnlyTheTopStripLeftOfTheCloseCornerMovesTheWindow) {
  struct Case {
    double x, y, scale;
    bool moves;
  };
  const double width = 860.0;
  const Case cases[] = {
      {width - 100, 10, 1.0, true},      // 10 below the top, 100 left of the right edge
      {width - 20, 10, 1.0, false},      // inside the rightmost 48
      {width - 100, 40, 1.0, false},     // below the strip
      {2 * width - 200, 20, 2.0, true},  // scaled: logical (width-100, 10)
      {2 * width - 40, 20, 2.0, false},  // scaled: 20 logical from the right
  };
  for (const Case& c : cases)
    EXPECT_EQ(popup_drag_zone(c.x, c.y, width * c.scale, c.scale), c.moves) << c.x << "," << c.y << " @" << c.scale;
  EXPECT_FALSE(popup_drag_zone(0, 0, 30, 1.0));  // narrower than the corner
}

}  // namespace
}  // namespace zem_editor
