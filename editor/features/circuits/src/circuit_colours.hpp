// The colour of the circuits windows' failure messages.
#pragma once

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"

namespace zem_editor {

inline Rgba circuit_message_colour() { return theme_colour(ColourRole::CircuitMessage); }

}  // namespace zem_editor
