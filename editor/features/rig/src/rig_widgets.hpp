// Widgets the rig panel, cards and timeline share.
#pragma once

#include <string_view>

#include <imgui.h>

#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

// A button marked `mark`, greyed out and inert unless `enabled`, with an
// optional hover text; true when clicked.
inline bool rig_button(std::string_view label, std::string_view mark, bool enabled = true,
                       std::string_view tooltip = {}) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(zem_gui::to_gui_text(label).c_str());
  ImGui::EndDisabled();
  mark_last_item(mark);
  if (!tooltip.empty()) item_tooltip(tooltip);
  return clicked && enabled;
}

// The label box that starts a row of the rig cards: 12-point text in the
// row label colour centred in 86 × 22 points.
inline void rig_row_label(std::string_view text) { boxed_label(text, 12.0f, inspector_colors().label, 86.0f, 22.0f); }

}  // namespace zem_editor
