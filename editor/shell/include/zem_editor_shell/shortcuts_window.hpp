// The shortcuts window: every editor action with its current bindings,
// read afresh each frame, in a box over a dimmed backdrop.
#pragma once

#include "zem_editor_model/controls.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The height of the scroll area holding the list in a window of this
// height, for a list `grid_height` points tall: window height less 170,
// never below 100, and no taller than the list.
float shortcuts_list_height(float window_height, float grid_height);

// Draws the window while `open` is set; "Got it", Escape and a click on the
// backdrop clear it.
void shortcuts_window(zem_gui::Context& gui, bool& open, const Controls& controls);

}  // namespace zem_editor
