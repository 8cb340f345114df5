// The frame driver's bookkeeping that needs no window: frame time, the
// frames-per-second figure, the window title, when the screenshot is taken,
// when the next frame comes, and the screenshot's pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_editor {

using FrameInstant = std::chrono::steady_clock::time_point;

// The longest step a frame advances time by.
inline constexpr float kMaxFrameDelta = 0.25f;
// The longest an idle editor waits before it draws again.
inline constexpr double kIdleWait = 0.5;

struct FrameClock {
  FrameInstant frame_clock{};
  float fps_time = 0.0f;
  std::uint32_t fps_frames = 0;

  // Seconds since the previous frame (0 when the clock went back, at most
  // kMaxFrameDelta); the clock moves to `now`.
  float advance(FrameInstant now);
  // Counts a frame of `dt`; every half second, the new figure.
  std::optional<float> count_frame(float dt);
};

// "Zem — {project} — {scene}{ •}": the mark while not playing and changed.
std::string window_title(std::optional<std::string_view> project_title, std::optional<std::string_view> scene_path,
                         bool playing, bool changed);

// The drawn frame on which "--screenshot" is taken: "--frames", at least 3.
std::uint32_t screenshot_threshold(std::uint32_t frames);

// When the next frame comes: at once (poll), or after a wait.
struct NextFrame {
  bool poll = false;
  double wait_seconds = 0.0;  // when not polling
};
// `continuous`: playing, the camera moving or a screenshot pending. `delay`:
// the GUI's repaint delay, none when it asks for none. An idle editor never
// waits longer than kIdleWait, so background polling keeps running.
NextFrame next_frame(bool continuous, std::optional<double> delay);

// Window pixels read back from a swapchain image as 8-bit RGBA with opaque
// alpha; formats other than 8-bit RGBA and BGRA are refused.
zem::Result<std::vector<std::uint8_t>> screenshot_rgba(VkFormat format, std::vector<std::uint8_t> pixels);

}  // namespace zem_editor
