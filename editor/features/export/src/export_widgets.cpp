/*
 * Draws the small pieces that the export windows are put together from, using ImGui and the
 * editor's rich text. Colours come from the caller or from the current theme, and these functions
 * keep no state between frames; even the spinner takes its angle from ImGui's clock. The buttons
 * attach marks and hover texts to ImGui's last item, so nothing else may be submitted between a
 * button and those calls.
 */
#include "export_widgets.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

#include "zem_editor_hook_host/stage.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_export_security/desktop.hpp"

namespace zem_editor {

zem_gui::Response text_line(std::string_view text, float size, Rgba colour, zem_gui::Family family, bool wrap) {
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, colour));
  return zem_gui::rich_label(rich, wrap);
}

zem_gui::Response cut_line(zem_gui::Context& gui, std::string_view text, float size, Rgba colour, float width,
                           zem_gui::Family family) {
  // The width is raised to at least 1, so a column squeezed to zero or below still passes a
  // positive width.
  const std::string shown = elide_text(gui, text, size, std::max(width, 1.0f), family);
  zem_gui::Response r = text_line(shown, size, colour, family, false);
  // The copy supplies the terminating null that a string_view need not have, and "%s" keeps
  // percent signs in the text literal.
  if (r.hovered && shown != text) ImGui::SetTooltip("%s", std::string(text).c_str());
  return r;
}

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

zem_gui::Response status_pill(zem_gui::Context& gui, std::string_view label, Rgba colour, float size) {
  constexpr float kSide = 6.0f, kAbove = 2.0f;
  const ImVec2 text = text_size(gui, label, size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The padding is added on both sides: a text of 40 by 12 gives a pill of 52 by 16.
  const ImRect rect(at, ImVec2(at.x + text.x + 2.0f * kSide, at.y + text.y + 2.0f * kAbove));
  // The space is claimed before the clipping test, so a pill scrolled out of view still holds its
  // place in the layout. In that case the caller gets the rectangle and nothing is drawn.
  ImGui::ItemSize(rect.GetSize());
  zem_gui::Response r;
  r.rect = rect;
  if (!ImGui::ItemAdd(rect, 0)) return r;
  const hook_host::Rgba8 fill = hook_host::hook_status_pill_fill({colour.r, colour.g, colour.b, 255});
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(rect.Min, rect.Max, to_gui(Rgba{fill.r, fill.g, fill.b, fill.a}), 8.0f);
  paint_text(list, gui, label, size, to_gui(colour), ImVec2(at.x + kSide, at.y + kAbove), ImVec2(0.0f, 0.0f));
  r.hovered = ImGui::IsItemHovered();
  return r;
}

bool plain_button(std::string_view label, bool enabled, std::optional<std::string_view> hover,
                  std::optional<std::string_view> mark, float size) {
  zem_gui::Context& gui = zem_gui::Context::current();
  ImGui::PushFont(gui.font({zem_gui::Family::Medium, size}));
  ImGui::BeginDisabled(!enabled);
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str());
  ImGui::EndDisabled();
  ImGui::PopFont();
  // The font is popped by now, so the hover text isn't drawn in the button's font. ImGui reports
  // no hover on a disabled item unless AllowWhenDisabled is passed.
  if (mark) mark_last_item(*mark);
  if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", std::string(*hover).c_str());
  return clicked && enabled;
}

// The enabled button is left to editor_button. The disabled one is drawn here and its response is
// dropped, so clicked stays false.
bool accent_button(std::string_view label, bool enabled, std::optional<std::string_view> mark) {
  bool clicked = false;
  if (enabled) {
    clicked = editor_button(label).clicked;
  } else {
    const Palette& p = palette(theme_is_light());
    zem_gui::RichText text;
    text.append(label, text_format(zem_gui::Family::Medium, 13.0f, faded(p.accent_button_label, 0.5f)));
    zem_gui::ButtonStyle style;
    style.fill = to_gui(faded(p.accent_button, 0.4f));
    // The same fill for both states keeps the disabled button from reacting to the pointer.
    style.hovered_fill = style.fill;
    style.rounding = 6.0f;
    style.min_height = 36.0f;
    ImGui::BeginDisabled();
    zem_gui::rich_button(("##editor_button_" + std::string(label)).c_str(), text, style);
    ImGui::EndDisabled();
  }
  if (mark) mark_last_item(*mark);
  return clicked;
}

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void spinner(zem_gui::Context&, float size, Rgba colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float r = size * 0.4f;
  const ImVec2 centre(at.x + size * 0.5f, at.y + size * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, r, start, start + 1.5f * std::numbers::pi_v<float>, 16);
  list->PathStroke(to_gui(colour), 0, std::max(1.5f, size * 0.12f));
}

void open_web_address(std::string_view url) {
  if (is_web_address(url)) zem_export_security::open_url(url);
}

}  // namespace zem_editor
