// Running frames of a context without a window: one full-screen window per
// frame, for tests, benchmarks and tools.
#pragma once

#include <functional>

#include "zem_gui/context.hpp"

namespace zem_gui {

// Runs one frame of `size` points: begins it, opens a window covering the
// screen without decoration, calls `build`, closes the window and ends the
// frame.
ImDrawData* run_frame(Context& context, ImVec2 size, const std::function<void()>& build, float delta = 1.0f / 60.0f);

}  // namespace zem_gui
