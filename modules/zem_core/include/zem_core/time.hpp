// The frame clock, advanced once per tick by app_tick and read by systems.
#pragma once

#include <cstdint>
#include <string_view>

namespace zem_core {

struct Time {
  static constexpr std::string_view kTypeName = "zem_core::Time";

  // Sum of all frame deltas since creation or the last reset (seconds);
  // does not advance while paused.
  double elapsed = 0.0;
  // Ticks so far, paused or not.
  std::uint64_t frame_count = 0;
  // This frame's delta: raw_delta * time_scale, 0 while paused (seconds).
  float delta = 0.0f;
  // This frame's time passed to the tick, clamped to [0, 0.25], not scaled.
  float raw_delta = 0.0f;
  float time_scale = 1.0f;
};

// One tick of the clock with the frame time dt and the pause state read at
// the start of the tick.
void advance_time(Time& time, float dt, bool paused);

}  // namespace zem_core
