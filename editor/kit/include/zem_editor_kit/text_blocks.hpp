// Two small text pieces of the online pages: bullet lists under a
// platform's explanation, and hover texts that wrap at the hover area's
// width instead of growing as wide as their longest line.
#pragma once

#include <span>
#include <string>

#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// Nothing for an empty list; else 4 points of space and one line
// "•  {}" per text at 11.5 points in the theme's muted colour.
void bullet_lines(std::span<const std::string> lines);

// The body of a hover text: one label that takes the width the area offers
// at this moment and wraps its lines there.
void wrapped_label_body(zem_gui::RichText text);

}  // namespace zem_editor
