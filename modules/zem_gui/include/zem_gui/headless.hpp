// Running frames of a context without a window: one full-screen window per
// frame, for tests, benchmarks and tools.
#pragma once

#include <functional>
#include <string_view>

#include "zem_gui/context.hpp"

namespace zem_gui {

// Runs one frame of `size` points: begins it, opens a window covering the
// screen without decoration, calls `build`, closes the window and ends the
// frame.
ImDrawData* run_frame(Context& context, ImVec2 size, const std::function<void()>& build, float delta = 1.0f / 60.0f);

// Clicks the widget of a mark as a person does: `frame` draws one frame
// first (so the mark is known), then one after each step: the pointer moves
// to the mark's centre, the left button goes down, then up. False, after
// the first frame, when that frame drew no such mark.
bool click_mark(Context& context, std::string_view mark, const std::function<void()>& frame);

}  // namespace zem_gui
