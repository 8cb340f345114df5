// A small text piece of the settings pages: hover texts that wrap at the
// hover area's width instead of growing as wide as their longest line.
#pragma once

#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// The body of a hover text: one label that takes the width the area offers
// at this moment and wraps its lines there.
void wrapped_label_body(zem_gui::RichText text);

}  // namespace zem_editor
