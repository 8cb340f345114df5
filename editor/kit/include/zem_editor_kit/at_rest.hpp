// Whether the main window's interface is at rest, which decides when the
// document records an undo step.
#pragma once

#include "zem_gui/context.hpp"

namespace zem_editor {

// Whether the main window's interface is at rest: no pointer button held in
// its current input and no text field holding keyboard focus. Read after
// the frame's interface was built.
bool interface_at_rest(const zem_gui::Context& gui);

}  // namespace zem_editor
