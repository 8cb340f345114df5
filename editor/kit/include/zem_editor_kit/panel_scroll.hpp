// The delayed scroll bar of the side panels: hidden until the user scrolls
// (then shown for 1.2 s after the last scroll) or rests the pointer over the
// panel for 3 s. The panel's memory lives in the GUI context under
// ("scroll_bar_delay", name).
#pragma once

#include <string_view>

#include "zem_gui/context.hpp"

namespace zem_editor {

// Whether the panel's scroll bar shows this frame. Call it where the
// panel's scroll area is about to begin: the area still available there is
// the panel's. Asks for a repaint when the answer will change by itself.
bool panel_scroll_bar_visible(zem_gui::Context& gui, std::string_view panel);

}  // namespace zem_editor
