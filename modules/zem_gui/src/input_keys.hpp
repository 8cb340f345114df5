// The usual scan code of a named key, for keys fed by name (scripted input)
// to reach the library's key array too.
#pragma once

#include "zem_gui/input.hpp"

namespace zem_gui {

// 0 for keys that have none.
int usual_scancode(NamedKey key);

}  // namespace zem_gui
