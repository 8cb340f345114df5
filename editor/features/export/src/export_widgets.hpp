// What the export dialog, the Hook panel and the Hook Manager draw with:
// labels at a size and colour, one-line labels cut to a width, bullet
// lists, the small status pills, plain buttons with hover texts and marks, spinners, scroll
// areas that grow with their contents up to a height, and the rule that
// only web addresses reach the browser.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "zem_editor_export/hooks.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/fonts.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

// The status line of a window that needs an open project.
inline constexpr std::string_view kNoProject = "Open or create a project first (Project menu)";

// A label at this size and colour, wrapped at the available width unless
// `wrap` is false.
zem_gui::Response text_line(std::string_view text, float size, Rgba colour,
                            zem_gui::Family family = zem_gui::Family::Proportional, bool wrap = true);

// One line cut with "…" to `width`; the whole text shows as hover text when
// the pointer rests on a cut line.
zem_gui::Response cut_line(zem_gui::Context& gui, std::string_view text, float size, Rgba colour, float width,
                           zem_gui::Family family = zem_gui::Family::Proportional);

// Nothing for an empty list; else 4 points of space and one line
// "•  {}" per text at 11.5 points in the theme's muted colour.
void bullet_lines(std::span<const std::string> lines);

// A small label in `colour` on a rounded fill of that colour (the Hook
// host's pill fill).
zem_gui::Response status_pill(zem_gui::Context& gui, std::string_view label, Rgba colour, float size = 10.5f);

// A plain button at a text size; disabled ones draw faded and never click.
// The hover text shows while the pointer rests on it (also when disabled);
// `mark` registers its rectangle.
bool plain_button(std::string_view label, bool enabled = true, std::optional<std::string_view> hover = std::nullopt,
                  std::optional<std::string_view> mark = std::nullopt, float size = 12.0f);

// The editor's accent button, drawn faded and inert when disabled.
bool accent_button(std::string_view label, bool enabled, std::optional<std::string_view> mark = std::nullopt);

// Vertical space.
void space(float points);

// A turning arc of the text's height.
void spinner(zem_gui::Context& gui, float size, Rgba colour);

// A child area `width` wide (0: the available width) that is as high as its
// contents were last frame, at least `min_height` and at most
// `max_height`, and scrolls beyond.
template <typename F>
void bounded_scroll(zem_gui::Context& gui, const std::string& id, float width, float min_height, float max_height,
                    F&& contents) {
  const ImGuiID key = ImHashStr(("bounded_scroll#" + id).c_str());
  float& seen = gui.get_or<float>(key, max_height);
  const float height = std::clamp(seen, min_height, std::max(min_height, max_height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool shown = ImGui::BeginChild(id.c_str(), ImVec2(width, height), false);
  ImGui::PopStyleVar();  // tooltips inside keep the theme's padding
  if (shown) {
    contents();
    const float used = ImGui::GetCursorPosY();
    if (used != seen) {
      seen = used;
      gui.request_repaint();
    }
  }
  ImGui::EndChild();
}

// Opens an http or https address in the desktop browser; anything else is
// refused (the pages show such texts as plain text).
void open_web_address(std::string_view url);

}  // namespace zem_editor
