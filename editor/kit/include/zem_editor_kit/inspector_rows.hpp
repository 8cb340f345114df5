// Widgets for the inspector's rows, and the card that frames a component.
// A row is a single line of the current window with its label boxed at a
// fixed width and one widget after it that changes the given value where it
// stands. A ranged number field never leaves its range: an out-of-range
// value (NaN and infinities too) is clamped as the field draws and counts as
// a change, so callers store it the way they store an edit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_editor_kit/theme.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

// The inspector's text colours in one theme.
struct InspectorColors {
  Rgba label;   // row labels
  Rgba muted;   // notes, captions, secondary text
  Rgba strong;  // titles, read-only values
  Rgba code;    // declared types of script fields
  Rgba error;
  Rgba warning;
  Rgba accent;
};
const InspectorColors& inspector_colors(bool light);
// The colours of the theme in use.
const InspectorColors& inspector_colors();
// The colour of the X, Y or Z (0, 1, 2) prefix of a vector field.
Rgba axis_prefix_colour(std::size_t axis, bool light);

// Width of a row label box, and the space that starts an unlabelled row so
// that its widgets line up with those of labelled rows.
inline constexpr float kLabelWidth = 62.0f;
inline constexpr float kLabelHeight = 20.0f;
inline constexpr float kUnlabelledIndent = 66.0f;

// `c` faded to `opacity`: all four channels multiplied, rounded to nearest
// and kept within 0..255.
Rgba scaled_by(Rgba c, float opacity);

// ---- Plain text widgets ----

// Text of `size` points in a colour, unwrapped.
zem_gui::Response colored_text(std::string_view text, float size, Rgba color,
                               zem_gui::Family family = zem_gui::Family::Proportional, bool wrap = false);
// Small (11 pt) muted text; `wrap` breaks it at the width left on the line.
zem_gui::Response note(std::string_view text, bool wrap = false);
// Horizontal space on the current row.
void row_space(float width);
// The 2 points that start a section body and the 4 that end it.
void body_start();
void body_end();
// The file name of a project path: what follows its final "/", or the whole
// path when it has none.
std::string_view path_file_name(std::string_view path);
// Shows a tooltip while the pointer rests on the last item.
void item_tooltip(std::string_view text);

// ---- Ranged numbers ----

// Pulls a value into [min, max]: NaN becomes min, infinities the nearer
// bound. True when the value changed.
bool pull_into_range(float& value, float min, float max);
bool pull_into_range(std::uint32_t& value, std::uint32_t min, std::uint32_t max);

// How a number field looks and behaves.
struct NumberField {
  float speed = 1.0f;                  // value change per point dragged
  std::optional<float> min{}, max{};   // both or neither
  int decimals = 3;                    // shown; -1: the library's default
  bool exact_decimals = false;         // false: trailing zeros are dropped
  std::string_view prefix{};           // inside the field, before the number
  std::optional<Rgba> prefix_color{};  // default: the text colour
  std::string_view suffix{};           // inside the field, after the number
  float width = -1.0f;                 // -1: the rest of the row
  float height = 0.0f;                 // 0: the standard widget height
};

// A numeric drag field under `id`; true when the value changed this frame
// (a pull into the range counts).
bool number_field(const char* id, float& value, const NumberField& field);
// The same for whole numbers.
bool number_field(const char* id, std::uint32_t& value, const NumberField& field);
bool number_field(const char* id, std::int32_t& value, const NumberField& field);

// Two number fields sharing the rest of the row.
template <typename A, typename B>
void field_pair(const char* first_id, A& first, NumberField a, const char* second_id, B& second, NumberField b) {
  const float width = std::max((ImGui::GetContentRegionAvail().x - 8.0f) / 2.0f, 40.0f);
  a.width = width;
  b.width = width;
  number_field(first_id, first, a);
  ImGui::SameLine(0.0f, 8.0f);
  number_field(second_id, second, b);
}

// A slider over [min, max]; the value is held inside in the same way.
struct SliderField {
  float min = 0.0f, max = 1.0f;
  int decimals = 3;
  bool exact_decimals = false;
  bool logarithmic = false;
  std::string_view suffix{};
};
bool slider_field(const char* id, float& value, const SliderField& slider);
// An integer slider over [min, max].
bool slider_field(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                  std::string_view suffix = {});

// A drop-down choice under `id`, `width` points wide (negative: default
// width); `entries` draws the list and returns whether it changed the value.
bool choice(const char* id, std::string_view shown, float width, const std::function<bool()>& entries);
// A selectable entry of a drop-down: highlighted while `current`; true when
// clicked and not already current.
bool choice_entry(std::string_view label, bool current, std::string_view tooltip = {});
// A selectable button on a row, highlighted while `current`; true when
// clicked.
bool selectable_button(std::string_view label, bool current, float text_size = 13.0f);
// Before every widget of a row but the first: on the same line while a
// widget `width` points wide still fits, else on a new line that starts at
// `indent`, so that no widget is cut off at the panel's edge.
void flow(float width, float indent);
// The width of a label's text in the current font.
float text_width(std::string_view text);
// A check box; true when flipped.
bool check_box(std::string_view label, bool& value);

// ---- Rows ----

// A row's label, 12 pt in the label colour, centred in a `width` by 20 pt box.
zem_gui::Response field_label(std::string_view text, float width = kLabelWidth);
// A label of `size` points in a colour, centred in a box `width` ×
// `height` points on the current row, laid out like field_label.
zem_gui::Response boxed_label(std::string_view text, float size, Rgba color, float width = kLabelWidth,
                              float height = kLabelHeight);
// A one-line text field `width` points wide (negative: the rest of the
// row) showing `hint` in the weak text colour while it is empty and idle.
zem_gui::Response hinted_text_field(const char* id, std::string& text, std::string_view hint, float width = -1.0f);
// An x/y/z triple of unranged drag fields, each with its axis letter in
// colour and up to 3 decimals; true when one of them changed.
bool vec3_row(std::string_view label, glm::vec3& value, float speed);
// A colour button (straight RGBA, channels shown within 0..1) and the hex
// text; only an edit in the picker writes the value.
bool color_row(std::string_view label, glm::vec4& color);
// The 8-bit form of a colour as the colour row shows it.
std::array<std::uint8_t, 4> color_bytes(const glm::vec4& color);
// "#rrggbb" in lower case.
std::string color_hex(const std::array<std::uint8_t, 4>& bytes);
// "Texture" and a drop-down under the salt listing "None" and the images.
void texture_row(const char* salt, std::span<const std::string> images, std::string& path);
// A drop-down list of project files: "None" (the empty path), then one
// entry per file labelled with its path; true when a choice changed it.
bool path_choices(std::string& path, std::span<const std::string> files);
// What the texture picker lists.
bool texture_choices(std::string& texture, std::span<const std::string> images);
// The two caption lines of a script field: declared type and name.
void script_field_caption(std::string_view type, std::string_view name);
// The editing widget of one script field value by its kind; true when it
// changed.
bool script_value_editor(const char* id, zem_gamesys::FieldValue& value);

// Marks the last item as "inspector_<name>" (lower-cased, spaces turned to
// "_"), the name window tests and tools look it up by.
void mark_row_item(std::string_view name);

// ---- The component card ----

// The id of a card's open state: "section" and the key, never 0. One state
// per key, shared by every object.
ImGuiID section_id(std::string_view key);

// The controls at the right end of a card header, placed right to left: a
// frameless "✖" clearing `keep` when the card is removable, and before it
// the "Disabled" box when `disabled` is given. They are marked
// "section_remove_<key>" and "section_disabled_<key>".
void component_header_controls(std::string_view key, bool removable, bool& keep, bool* disabled);
// The contents of a card header's context menu: "Enable component" or
// "Disable component" (flips `disabled`) when it is given, and "Remove
// component" (clears `keep`) while `removable`; a click closes the menu.
// Marked "section_menu_switch" and "section_menu_remove".
void component_context_menu(bool* disabled, bool removable, bool& keep);

// A card that folds: its header (arrow, then icon and title, faded to 0.45
// while `off`, then the header controls), its body when unfolded, and a
// separator 2 pt below. Right-clicking the header shows the card's menu.
// False on the frame the user removes the component; a switch by the user
// flips `off`.
bool component_section(std::string_view key, std::string_view title, std::string_view icon, bool removable,
                       bool default_open, bool* off, const std::function<void()>& body);
// The card framing the rig and rig volume sections ("◇", removable,
// unfolded at first).
bool rig_section_card(std::string_view key, std::string_view title, bool* off, const std::function<void()>& body);

// One entry of the Add component menu, marked `mark`: disabled while the
// object `has` the component, with its tooltip (none when empty) shown also
// while disabled. True when clicked (the menu closes itself on a click).
bool component_menu_entry(std::string_view label, std::string_view mark, bool has, std::string_view tooltip = {});

}  // namespace zem_editor
