// The colour of the circuits windows' failure messages.
#pragma once

#include "zem_editor_kit/theme.hpp"

namespace zem_editor {

inline constexpr Rgba kCircuitMessageColor{255, 122, 138};

}  // namespace zem_editor
