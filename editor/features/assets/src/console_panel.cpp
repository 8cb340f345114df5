/*
 * Draws the script console and the status bar items that report on it. Lines come from the Console
 * resource in the app's world, which is written here only by Clear. An error line can offer a
 * button whose question goes to the assistant after the list is drawn. AssetsState keeps two
 * marks: console_seen, the pushed count at the last draw, decides scrolling, and
 * console_errors_seen, the error count when the Console was last shown, decides the new-error
 * indicator.
 */
#include "zem_editor_assets/console_panel.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// The small grey text of the Clear button.
Rgba hint_color() { return theme_colour(ColourRole::CaptionText); }

struct ConsoleColors {
  Rgba muted, info, warn, error, accent;
};
ConsoleColors console_colors() {
  return {theme_colour(ColourRole::CaptionText), theme_colour(ColourRole::Text), theme_colour(ColourRole::WarningText),
          theme_colour(ColourRole::ErrorText), theme_colour(ColourRole::Accent)};
}

// Every level from 2 up gets the error colour, while console_ask_label accepts exactly 2: a line
// of level 3 would look like an error but have no ask button.
Rgba level_color(std::uint8_t level) {
  const ConsoleColors c = console_colors();
  if (level == 0) return c.info;
  if (level == 1) return c.warn;
  return c.error;
}

// One line: the source, the text in its level's colour and the ask button,
// flowing onto further lines when the panel is narrow. Gives whether the
// ask button was clicked.
bool console_row(const EditorState& state, const zem_core::ConsoleLine& line, std::size_t index) {
  const ConsoleColors c = console_colors();
  zem_gui::RichText text;
  text.append(line.source, text_format(zem_gui::Family::Proportional, 11.0f, c.muted));
  zem_gui::TextFormat body = text_format(zem_gui::Family::Proportional, 12.0f, level_color(line.level));
  body.leading_space = 6.0f;
  text.append(line.text, body);
  zem_gui::rich_label(text, true);
  const std::optional<std::string_view> ask = console_ask_label(state, line);
  if (!ask) return false;
  zem_gui::RichText label;
  label.append(*ask, text_format(zem_gui::Family::Proportional, 10.5f, c.accent));
  zem_gui::ButtonStyle frameless;
  frameless.padding = ImVec2(2.0f, 1.0f);
  // The line's position keeps the ids apart; two identical errors would otherwise share one id and
  // ImGui could not tell their buttons apart.
  const std::string id = fmt::format("##console_ask_{}", index);
  const zem_gui::Response r = zem_gui::rich_button(id.c_str(), label, frameless);
  mark_last_item("console_ask");
  if (r.hovered) ImGui::SetTooltip("Ask the assistant to explain this error and suggest a fix");
  return r.clicked;
}

}  // namespace

// No value means no button. The assistant's settings live in the project, so without one an error
// gets the default label unchecked. The views returned point at literals and stay valid.
std::optional<std::string_view> console_ask_label(const EditorState& state, const zem_core::ConsoleLine& line) {
  if (line.level != 2) return std::nullopt;
  if (!state.project) return "Ask Orvo";
  const auto& orvo = state.project->config.orvo;
  if (!orvo.enabled) return std::nullopt;
  return orvo.friendly ? "Ask Orvo" : "Explain error";
}

// Source "main" and text "x is undefined" give "[main] x is undefined" on the second line.
std::string console_ask_request(const zem_core::ConsoleLine& line) {
  return fmt::format("Help me fix this error from the console:\n[{}] {}", line.source, line.text);
}

void console_panel(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  AssetsState& assets = ctx.state<AssetsState>();
  const float top = ImGui::GetCursorPosY();
  section_label("CONSOLE");
  bool clear = false;
  const float clear_width = ImGui::CalcTextSize("Clear").x + 8.0f;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - clear_width, 0.0f));
  ImGui::SetCursorPosY(top);
  console_clear_button(clear);

  // Done before the lines are read, so the list is already empty in the frame of the click.
  if (clear) {
    if (auto console = state.app->world.try_resource_mut<zem_core::Console>()) {
      // The error count stays: the status bar counts errors seen, not lines.
      console->lines.clear();
      // Makes the count differ from console_seen, so clearing is treated as a change by the scroll
      // test below.
      console->pushed += 1;
    }
  }
  // Read only while the lines are drawn; nothing below writes to it.
  const auto console = state.app->world.try_resource<zem_core::Console>();
  const std::uint64_t pushed = console ? console->pushed : 0;

  // Held until the child window is closed, so the assistant's handler does not run while the lines
  // are being walked.
  std::optional<std::string> request;
  ImGui::BeginChild("console_scroll", ImVec2(0.0f, 0.0f), false);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  // New lines keep the view at the bottom when it was there.
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
  if (!console || console->lines.empty()) {
    zem_gui::RichText empty;
    empty.append("Script output (DISPLAY) and errors appear here.",
                 text_format(zem_gui::Family::Proportional, 12.0f, console_colors().muted));
    zem_gui::rich_label(empty, true);
  } else {
    std::size_t index = 0;
    for (const zem_core::ConsoleLine& line : console->lines) {
      // The row is drawn by the left operand; with the operands swapped, the rows after a clicked
      // one would be skipped for that frame. The index advances on every line, with or without a
      // button.
      if (console_row(state, line, index++) && !request) request = console_ask_request(line);
    }
  }
  // Both tests matter: with a scroll maximum of 400, a view at 399 follows new lines, while one at
  // 380 stays where the reader left it. The position was taken before the rows were drawn, and
  // this call must stay inside the child window, after the last row.
  if (at_bottom && pushed != assets.console_seen) ImGui::SetScrollHereY(1.0f);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  // Stored even when the view did not move, so lines that arrived while the reader was scrolled up
  // cause no jump later.
  assets.console_seen = pushed;
  // With no handler linked, the request is dropped.
  if (request && asset_links(ctx).ask_assistant) asset_links(ctx).ask_assistant(ctx, std::move(*request));
}

// Sets the flag on a click and never resets it, so the caller must start it at false.
void console_clear_button(bool& clear_request) {
  zem_gui::RichText label;
  label.append("Clear", text_format(zem_gui::Family::Proportional, 11.0f, hint_color()));
  zem_gui::ButtonStyle frameless;
  frameless.padding = ImVec2(4.0f, 2.0f);
  const zem_gui::Response clicked = zem_gui::rich_button("console_clear", label, frameless);
  zem_gui::mark_widget(zem_gui::Context::current(), "console_clear", clicked.rect);
  if (clicked.clicked) clear_request = true;
}

// ---- Status bar ----

std::uint64_t console_errors(const EditorState& state) {
  // A running count that Clear leaves alone, not the number of lines held; 0 when there is no
  // Console.
  if (auto console = state.app->world.try_resource<zem_core::Console>()) return console->errors;
  return 0;
}

// 1 gives "1 new error in the console", 3 gives "3 new errors in the console".
std::string new_errors_text(std::uint64_t count) {
  return fmt::format("{} new error{} in the console", count, count == 1 ? "" : "s");
}

// Also the condition under which console_new_errors_item is shown, so that item can rely on the
// count being above the seen mark.
bool console_has_new_errors(const EditorContext& ctx) {
  const EditorState& state = ctx.doc();
  return !state.console_visible && console_errors(state) > ctx.state<AssetsState>().console_errors_seen;
}

void console_new_errors_item(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  // Unsigned: 7 errors with 4 seen give 3, but a seen mark above the count would wrap to a huge
  // number. console_has_new_errors must hold before this runs.
  const std::uint64_t fresh = console_errors(state) - ctx.state<AssetsState>().console_errors_seen;
  zem_gui::RichText text;
  text.append(fmt::format("\xE2\x97\x8F {}", fresh),
              text_format(zem_gui::Family::Proportional, 11.0f, theme_colour(ColourRole::ErrorText)));
  zem_gui::ButtonStyle plain;
  plain.padding = ImVec2(2.0f, 1.0f);
  const zem_gui::Response r = zem_gui::rich_button("##new_errors", text, plain);
  if (r.hovered) ImGui::SetTooltip("%s", new_errors_text(fresh).c_str());
  // Only opens the panel; console_toggle_item then moves the seen mark.
  if (r.clicked) state.console_visible = true;
}

void console_toggle_item(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  zem_gui::RichText text;
  text.append(state.console_visible ? "Console \xE2\x96\xBE" : "Console \xE2\x96\xB8",
              text_format(zem_gui::Family::Proportional, 11.0f, theme_colour(ColourRole::CaptionText)));
  zem_gui::ButtonStyle plain;
  plain.padding = ImVec2(4.0f, 1.0f);
  // The Console panel's row.
  const PanelSpec* console = ctx.registry().find_panel("view_5");
  // The button comes first in the test so it is drawn even if the panel is not found. Toggling
  // goes through the context, as the Console's key does, rather than by setting the flag.
  if (zem_gui::rich_button("##console_toggle", text, plain).clicked && console) ctx.toggle(*console);
  // Drawn every frame the status bar is, after the indicator: what the
  // shown Console holds counts as seen from the next frame on.
  if (state.console_visible) ctx.state<AssetsState>().console_errors_seen = console_errors(state);
}

}  // namespace zem_editor
