#include "zem_editor_kit/text_blocks.hpp"

#include <imgui.h>

#include "zem_gui/widgets.hpp"

namespace zem_editor {

void wrapped_label_body(zem_gui::RichText text) {
  // The width the area offers now, so the label wraps there rather than
  // widening the area to its longest line.
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, 0.0f));
  zem_gui::rich_label(text, true);
  ImGui::EndGroup();
}

}  // namespace zem_editor
