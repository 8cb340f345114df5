// x scripts in colour: the sections of a script's text by token class, in
// the monospace font, for the Preview view's script body and editor and
// the scripts the assistant shows.
#pragma once

#include <string_view>

#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// The colouring in the theme given; pure.
zem_gui::RichText highlight_x_source(std::string_view text, bool light);
// The same in the editor's current theme.
zem_gui::RichText highlight_x_source(std::string_view text);

}  // namespace zem_editor
