// One-line labels placed by hand on a draw list: their laid-out size, their
// painting at an anchor point, and their cut to a width. The panels that
// draw their own rows (the scene view, the object tree, the export pages)
// share them.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_gui/context.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// The laid-out size of one unwrapped line.
ImVec2 text_size(const zem_gui::Context& gui, std::string_view text, float size,
                 zem_gui::Family family = zem_gui::Family::Proportional);

// Draws one unwrapped line so that `pivot` of its box ((0, 0) top-left,
// (0.5, 0.5) centre, (1, 0.5) right middle) lands on `at`; gives the box.
ImRect paint_text(ImDrawList* list, const zem_gui::Context& gui, std::string_view text, float size, ImU32 color,
                  ImVec2 at, ImVec2 pivot);

// The text cut at a character boundary and ended with "…" so that it fits
// `max_width`; the text itself when it fits.
std::string elide_text(const zem_gui::Context& gui, std::string_view text, float size, float max_width,
                       zem_gui::Family family = zem_gui::Family::Proportional);

}  // namespace zem_editor
