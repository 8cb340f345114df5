/*
 * Draws the modal that lists each editor action beside its current binding, with a note on
 * rebinding and a button that closes it. The body first works out how tall all rows would be,
 * limits that by the viewport's height and gives the result to a scrolling child, which the list
 * then fills. The caller owns the open flag: nothing is drawn while it is false, and the button
 * clears it. Items are marked under fixed names right after they are drawn, so that they can be
 * found by name.
 */
#include "zem_editor_shell/shortcuts_window.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

constexpr float kBoxWidth = 380.0f;
constexpr float kColumnGap = 30.0f;
// Used both as the row spacing and in the height sum of the modal's body; the two must agree or a
// list that fits would scroll.
constexpr float kRowGap = 6.0f;

ImU32 name_color() { return to_gui(palette(theme_is_light()).muted_text); }
ImU32 binding_color() { return to_gui(palette(theme_is_light()).caption_text); }

// Clears the caller's flag only; the modal is skipped from the next call on.
void shortcuts_got_it(bool& open) {
  if (editor_button("Got it").clicked) open = false;
  mark_last_item("shortcuts_got_it");
}

// The window's own list: each action's name, then its bindings, one row each.
void shortcut_list(const Controls& controls) {
  // The widest name sets where the binding column starts, so all names are measured before the
  // first row is drawn.
  float name_width = 0.0f;
  for (std::size_t k = 0; k < kShortcutCount; ++k) {
    const std::string_view label = shortcut_label(static_cast<Shortcut>(k));
    name_width = std::max(name_width, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kColumnGap, kRowGap));
  for (std::size_t k = 0; k < kShortcutCount; ++k) {
    const auto action = static_cast<Shortcut>(k);
    const std::string_view label = shortcut_label(action);
    const float x = ImGui::GetCursorPosX();
    ImGui::PushStyleColor(ImGuiCol_Text, name_color());
    // The label is a string_view, so its end is passed rather than relying on a terminating null.
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    // The offset is counted from the row's own start, so bindings line up whatever the length of
    // the name before them.
    ImGui::SameLine(x + name_width + kColumnGap);
    const std::string hint = shortcut_hint(controls, action);
    ImGui::PushStyleColor(ImGuiCol_Text, binding_color());
    ImGui::TextUnformatted(hint.c_str());
    ImGui::PopStyleColor();
    // Marks the binding's text, the last item drawn, not the name to its left.
    mark_last_item(fmt::format("shortcuts_hint_{}", shortcut_name(action)));
  }
  ImGui::PopStyleVar();
}

}  // namespace

float shortcuts_list_height(float window_height, float grid_height) {
  // The rows' height is applied last, so it wins even over the lower bound of 100: a window of 520
  // with 600 of rows gives 350, while 60 of rows gives 60.
  return std::min(std::max(window_height - 170.0f, 100.0f), grid_height);
}

void shortcuts_window(zem_gui::Context&, bool& open, const Controls& controls) {
  if (!open) return;
  asset_modal(
      "##shortcuts_window", open,
      [&] {
        // An item with width and no height holds the modal's content at the full box width.
        ImGui::Dummy(ImVec2(kBoxWidth, 0.0f));
        zem_gui::RichText title;
        title.append("Shortcuts", text_format(zem_gui::Family::SemiBold, 20.0f, palette(theme_is_light()).strong_text));
        zem_gui::rich_label(title, false);
        mark_last_item("shortcuts_title");
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        const float line = ImGui::GetTextLineHeight();
        // Gaps lie only between rows: three rows of 16 take 3 * 16 + 2 * 6 = 60.
        const float grid_height =
            static_cast<float>(kShortcutCount) * line + static_cast<float>(kShortcutCount - 1) * kRowGap;
        const float height = shortcuts_list_height(ImGui::GetMainViewport()->Size.y, grid_height);
        // Room for the last row's descent, so a list that fits shows no bar.
        ImGui::BeginChild("##shortcuts_list", ImVec2(kBoxWidth, height + 1.0f), false);
        shortcut_list(controls);
        ImGui::EndChild();
        // After EndChild the child as a whole is the last item, so the mark covers the visible
        // list and not its scrolled content.
        mark_last_item("shortcuts_list");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kBoxWidth);
        ImGui::TextUnformatted("Rebind keys and pointer gestures in Project Settings \xE2\x86\x92 Editor Controls.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        const float button = ImGui::CalcTextSize("Got it").x + 28.0f + 8.0f;
        // Moves the button to the right edge by the space left over; the bound at zero keeps a
        // wide button from starting left of the box.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(kBoxWidth - button, 0.0f));
        shortcuts_got_it(open);
      },
      24.0f);
}

}  // namespace zem_editor
