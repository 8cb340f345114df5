#include "zem_editor_kit/text_blocks.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

void bullet_lines(std::span<const std::string> lines) {
  if (lines.empty()) return;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  const Rgba muted = palette(theme_is_light()).muted_text;
  for (const std::string& line : lines) {
    zem_gui::RichText text;
    text.append(fmt::format("\xE2\x80\xA2  {}", line), text_format(zem_gui::Family::Proportional, 11.5f, muted));
    zem_gui::rich_label(text);
  }
}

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
