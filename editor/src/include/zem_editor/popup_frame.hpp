// The frame of the popup windows the editor opens (dialogs, wizards,
// managers): what their own title strip does.
#pragma once

namespace zem_editor {

// The windows have no decorations: the top 34 logical pixels act as a title
// bar, except the rightmost 48. True when a left press at (x, y) physical
// pixels starts a window move.
constexpr bool popup_drag_zone(double x, double y, double inner_width, double scale) {
  const double right = inner_width - 48.0 * scale;
  return y <= 34.0 * scale && x < (right > 0.0 ? right : 0.0);
}

}  // namespace zem_editor
