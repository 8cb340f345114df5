/*
 * Draws the rows and cards of an inspector with Dear ImGui, where a call draws its widget for the
 * current frame, edits the caller's value in place and reports a change. The number and slider
 * fields first pull the value into its range, then draw inside an ID scope and name the drawn item
 * for lookup, which works on the last item and so has to follow it directly. component_section
 * wraps such rows in a card: its open flag lives in the GUI context, while a wish to remove or
 * disable the component goes back to the caller.
 */
#include "zem_editor_kit/inspector_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <imgui_internal.h>

#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

ImFont* font_of(zem_gui::Family family, float size) { return zem_gui::Context::current().font({family, size}); }

// The height of a frame of `height` points at the current font.
float frame_padding_for(float height) { return std::max(0.0f, (height - ImGui::GetFontSize()) * 0.5f); }

// Negative decimals stand for three, so -1 gives "%.3f" and 2 gives "%.2f".
std::string number_format(int decimals, bool integer) {
  if (integer) return "%u";
  return "%." + std::to_string(decimals < 0 ? 3 : decimals) + "f";
}

// The text a number field shows: the number at its decimals, trailing zeros
// dropped unless they are exact.
std::string shown_number(float value, int decimals, bool exact) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, number_format(decimals, false).c_str(), static_cast<double>(value));
  std::string text = buffer;
  // At three decimals 1.500 becomes 1.5 and 2.000 becomes 2. Text without a point is left alone,
  // or 100 at no decimals would shrink to 1.
  if (!exact && text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Draws a number field's text over its frame: the prefix in its colour,
// then the number and suffix, centred the way the GUI library centres a
// field's text.
void draw_field_text(const ImRect& rect, std::string_view prefix, std::optional<Rgba> prefix_color,
                     const std::string& rest) {
  const std::string head = zem_gui::to_gui_text(prefix);
  const std::string tail = zem_gui::to_gui_text(rest);
  const float head_width = ImGui::CalcTextSize(head.c_str()).x;
  const ImVec2 tail_size = ImGui::CalcTextSize(tail.c_str());
  const float total = head_width + tail_size.x;
  // Text wider than the field starts at its left edge instead of being centred, so the clip
  // rectangle cuts the end of the number and not the prefix.
  const float x = rect.Min.x + std::max(0.0f, (rect.GetWidth() - total) * 0.5f);
  const float y = rect.Min.y + (rect.GetHeight() - tail_size.y) * 0.5f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(rect.Min, rect.Max, true);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  if (!head.empty()) list->AddText(ImVec2(x, y), prefix_color ? to_gui(*prefix_color) : text, head.c_str());
  list->AddText(ImVec2(x + head_width, y), text, tail.c_str());
  list->PopClipRect();
}

// Only ASCII capitals and spaces are changed, so "Base Color" becomes inspector_base_color and the
// bytes of other characters pass through as they are.
std::string mark_name(std::string_view name) {
  std::string out = "inspector_";
  for (char c : name) {
    if (c == ' ') {
      out += '_';
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const InspectorColors& inspector_colors() { return inspector_colors(theme_is_light()); }

Rgba scaled_by(Rgba c, float opacity) {
  auto f = [&](std::uint8_t v) {
    // Adding a half before cutting the fraction rounds to the nearest value: 255 at 0.45 is 114.75
    // and becomes 115. The clamp comes before the cast because a float outside the byte's range
    // has no defined conversion.
    const float scaled = std::trunc(static_cast<float>(v) * opacity + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
  };
  // Alpha is scaled by the same factor as the colour channels.
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

// ---------------------------------------------------------------- text

zem_gui::Response colored_text(std::string_view text, float size, Rgba color, zem_gui::Family family, bool wrap) {
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  return zem_gui::rich_label(rich, wrap);
}

zem_gui::Response note(std::string_view text, bool wrap) {
  return colored_text(text, 11.0f, inspector_colors().muted, zem_gui::Family::Proportional, wrap);
}

// The dummy takes up the space, and SameLine without spacing lets the next item begin exactly
// where it ends.
void row_space(float width) {
  ImGui::Dummy(ImVec2(width, 1.0f));
  ImGui::SameLine(0.0f, 0.0f);
}

void body_start() { ImGui::Dummy(ImVec2(0.0f, 2.0f)); }
void body_end() { ImGui::Dummy(ImVec2(0.0f, 4.0f)); }

// "a/b.png" gives "b.png", a path without a slash comes back whole and one that ends in a slash
// gives an empty name. The result is a view into the caller's text and lives no longer than that.
std::string_view path_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Call it straight after the item it describes, since the hover test is about the last item drawn.
void item_tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  const std::string shown = zem_gui::to_gui_text(text);
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  ImGui::SetTooltip("%s", shown.c_str());
}

void mark_row_item(std::string_view name) { mark_last_item(mark_name(name)); }

// ---------------------------------------------------------------- ranges

bool pull_into_range(float& value, float min, float max) {
  float pulled = value;
  // NaN needs its own case: it fails every comparison, so std::clamp would hand it back unchanged.
  if (std::isnan(value)) {
    pulled = min;
  } else {
    // std::clamp requires min to be no greater than max, so callers must pass the bounds in order.
    pulled = std::clamp(value, min, max);
  }
  // Bytes are compared because == is false for NaN. If min itself were NaN, a value already
  // holding it would otherwise be reported as changed at each call.
  if (std::memcmp(&pulled, &value, sizeof value) == 0) return false;
  value = pulled;
  return true;
}

bool pull_into_range(std::uint32_t& value, std::uint32_t min, std::uint32_t max) {
  const std::uint32_t pulled = std::clamp(value, min, max);
  if (pulled == value) return false;
  value = pulled;
  return true;
}

// The range counts only when both bounds are given. A value outside it is corrected before
// anything is drawn and reported as a change, so true can come back without the user touching the
// field.
bool number_field(const char* id, float& value, const NumberField& field) {
  const bool ranged = field.min && field.max;
  bool changed = ranged && pull_into_range(value, *field.min, *field.max);
  ImGui::PushID(id);
  // Taken inside the pushed scope, so that it equals the ID DragScalar derives from the same
  // label. Both the typing test and the key of the remembered number depend on that.
  const ImGuiID widget = ImGui::GetID("##number");
  if (field.width >= 0.0f) {
    ImGui::SetNextItemWidth(field.width);
  } else {
    // A negative width fills the rest of the row, with one point as the least.
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
  }
  // The height is reached through the vertical padding: 22 points with a 12-point font leave 5
  // above and 5 below. The horizontal padding stays that of the current style.
  if (field.height > 0.0f)
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, frame_padding_for(field.height)));
  // The field's own text is hidden and drawn again with the coloured prefix,
  // except while it is being typed into.
  const bool typing = ImGui::TempInputIsActive(widget);
  if (!typing) ImGui::PushStyleColor(ImGuiCol_Text, no_colour());
  const std::string format = number_format(field.decimals, false);
  const float min = ranged ? *field.min : 0.0f;
  const float max = ranged ? *field.max : 0.0f;
  const float before = value;
  if (ImGui::DragScalar("##number", ImGuiDataType_Float, &value, field.speed, ranged ? &min : nullptr,
                        ranged ? &max : nullptr, format.c_str(), ranged ? ImGuiSliderFlags_AlwaysClamp : 0)) {
    // While text is typed the library applies it again every frame in
    // which the value shown differs from it; a typed number is one edit,
    // however the caller changed the value afterwards.
    zem_gui::Context& context = zem_gui::Context::current();
    const ImGuiID typed = ImHashStr("typed", 0, widget);
    const float* applied = typing ? context.find<float>(typed) : nullptr;
    // The same typed number has come round again. If 0.26 was typed and the caller made it 0.25,
    // the library writes 0.26 once more; the value returns to 0.25 and no new edit is reported.
    if (applied && std::memcmp(applied, &value, sizeof value) == 0) {
      value = before;
    } else {
      changed = true;
      // Only typed numbers are remembered; a drag reports each change as it comes.
      if (typing) context.put(typed, value);
    }
  }
  // Forgetting the number once typing is over lets the same number, typed again later, count as a
  // new edit.
  if (!typing) zem_gui::Context::current().erase(ImHashStr("typed", 0, widget));
  if (!typing) ImGui::PopStyleColor();
  if (field.height > 0.0f) ImGui::PopStyleVar();
  // Drawn after the widget, so the text already shows this frame's edit and the item rectangle is
  // that of the drag field. Drawing into the window's list adds no item, which keeps the field the
  // last one for mark_row_item.
  if (!typing) {
    std::string rest = shown_number(value, field.decimals, field.exact_decimals);
    rest += field.suffix;
    draw_field_text(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), field.prefix, field.prefix_color, rest);
  }
  ImGui::PopID();
  mark_row_item(id);
  return changed;
}

namespace {

// Body shared by the signed and the unsigned field. DragScalar reaches the value through an
// untyped pointer, so type and conversion must both fit Int. The prefix and suffix are part of the
// library's own format here, which means that prefix_color, height and the decimals of the field
// have no effect.
template <typename Int>
bool whole_number_field(const char* id, Int& value, const NumberField& field, ImGuiDataType type,
                        const char* conversion) {
  const bool ranged = field.min && field.max;
  Int min = std::numeric_limits<Int>::min(), max = std::numeric_limits<Int>::max();
  if (ranged) {
    // The bounds arrive as floats and are cut towards zero, so 1.9 becomes 1. They must fit into
    // Int, since converting a float outside its range is undefined, and whole numbers above
    // 16777216 may already have been rounded as floats.
    min = static_cast<Int>(*field.min);
    max = static_cast<Int>(*field.max);
  }
  bool changed = false;
  if (ranged && std::clamp(value, min, max) != value) {
    value = std::clamp(value, min, max);
    changed = true;
  }
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(field.width >= 0.0f ? field.width : std::max(1.0f, ImGui::GetContentRegionAvail().x));
  std::string format;
  // The text becomes part of a printf format, so each percent sign is doubled: a suffix of "%"
  // goes in as "%%" and shows as one sign. Left single, it would start a conversion without an
  // argument.
  for (char c : field.prefix) format += c == '%' ? std::string("%%") : std::string(1, c);
  format += conversion;
  for (char c : field.suffix) format += c == '%' ? std::string("%%") : std::string(1, c);
  if (ImGui::DragScalar("##number", type, &value, field.speed, ranged ? &min : nullptr, ranged ? &max : nullptr,
                        zem_gui::to_gui_text(format).c_str(), ranged ? ImGuiSliderFlags_AlwaysClamp : 0))
    changed = true;
  ImGui::PopID();
  mark_row_item(id);
  return changed;
}

}  // namespace

bool number_field(const char* id, std::uint32_t& value, const NumberField& field) {
  return whole_number_field(id, value, field, ImGuiDataType_U32, "%u");
}

bool number_field(const char* id, std::int32_t& value, const NumberField& field) {
  return whole_number_field(id, value, field, ImGuiDataType_S32, "%d");
}

bool slider_field(const char* id, float& value, const SliderField& slider) {
  // Runs whether or not the slider is touched, so a stored value outside the range is corrected
  // and reported the first time it is shown.
  bool changed = pull_into_range(value, slider.min, slider.max);
  ImGui::PushID(id);
  // The theme's width is the ceiling; a narrower row shrinks the slider with it, and the inner
  // maximum keeps a full row from giving zero or a negative width.
  ImGui::SetNextItemWidth(std::min(kThemeMetrics.slider_width, std::max(1.0f, ImGui::GetContentRegionAvail().x)));
  std::string format = number_format(slider.decimals, false);
  for (char c : slider.suffix) format += c == '%' ? std::string("%%") : std::string(1, c);
  ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp;
  if (slider.logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
  if (ImGui::SliderScalar("##slider", ImGuiDataType_Float, &value, &slider.min, &slider.max,
                          zem_gui::to_gui_text(format).c_str(), flags))
    changed = true;
  ImGui::PopID();
  mark_row_item(id);
  return changed;
}

// Whole-number form of the slider above: the value is pulled into range first, and percent signs
// in the suffix are doubled for the format in the same way.
bool slider_field(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, std::string_view suffix) {
  bool changed = pull_into_range(value, min, max);
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(std::min(kThemeMetrics.slider_width, std::max(1.0f, ImGui::GetContentRegionAvail().x)));
  std::string format = "%u";
  for (char c : suffix) format += c == '%' ? std::string("%%") : std::string(1, c);
  if (ImGui::SliderScalar("##slider", ImGuiDataType_U32, &value, &min, &max, zem_gui::to_gui_text(format).c_str(),
                          ImGuiSliderFlags_AlwaysClamp))
    changed = true;
  ImGui::PopID();
  mark_row_item(id);
  return changed;
}

// ---------------------------------------------------------------- choices

bool choice(const char* id, std::string_view shown, float width, const std::function<bool()>& entries) {
  // A negative width sets nothing and leaves the combo at ImGui's own choice, unlike in the number
  // fields, where it means the rest of the row.
  if (width >= 0.0f) ImGui::SetNextItemWidth(std::max(1.0f, width));
  const std::string label = "##" + std::string(id);
  bool changed = false;
  const bool open = ImGui::BeginCombo(label.c_str(), zem_gui::to_gui_text(shown).c_str());
  // Marked before the list is filled, while the combo box is still the last item; afterwards the
  // name would land on an entry.
  mark_row_item(id);
  if (open) {
    // The callback runs only in frames in which the list is open, and its result becomes the
    // result of the choice. EndCombo belongs to an opened list only, so it stays inside this
    // branch.
    changed = entries();
    ImGui::EndCombo();
  }
  return changed;
}

bool choice_entry(std::string_view label, bool current, std::string_view tooltip) {
  const std::string text = zem_gui::to_gui_text(label);
  const bool clicked = ImGui::Selectable(text.c_str(), current);
  mark_last_item("choice_" + std::string(label));
  if (!tooltip.empty()) item_tooltip(tooltip);
  // Picking the entry that is already current is no change, which spares the caller a needless
  // edit.
  return clicked && !current;
}

bool selectable_button(std::string_view label, bool current, float text_size) {
  ImGui::PushFont(font_of(zem_gui::Family::Proportional, text_size));
  const std::string text = zem_gui::to_gui_text(label);
  // The last argument leaves out whatever follows "##", which belongs to the ID and is not shown,
  // so the button is as wide as its visible text.
  const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const ImVec2 padding(6.0f, 3.0f);
  const bool clicked = ImGui::Selectable(text.c_str(), current, ImGuiSelectableFlags_None,
                                         ImVec2(size.x + padding.x * 2.0f, std::max(size.y, 20.0f)));
  ImGui::PopFont();
  // A click on the current button is reported too, so the caller has to tell whether anything
  // changes.
  return clicked;
}

// Call it between two items, with the width of the one to come. With the last item ending at 180,
// a spacing of 8 and a width of 50, the next one needs room up to 238: it stays on the line if the
// content reaches 240 and wraps if it reaches 230. A wrapped item starts after the indent, if
// there is one.
void flow(float width, float indent) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) {
    ImGui::SameLine();
  } else if (indent > 0.0f) {
    row_space(indent);
  }
}

// Measures what is shown, without the part after "##", so the result can be passed to flow.
float text_width(std::string_view text) {
  const std::string shown = zem_gui::to_gui_text(text);
  return ImGui::CalcTextSize(shown.c_str(), nullptr, true).x;
}

bool check_box(std::string_view label, bool& value) {
  const std::string text = zem_gui::to_gui_text(label);
  const bool changed = ImGui::Checkbox(text.c_str(), &value);
  const auto hidden = label.find("##");
  // "##snap" is marked by the part after the signs and "Snap##a" by the part before them. Without
  // "##" the position is npos, and substr then takes the whole label.
  mark_row_item(hidden == 0 ? label.substr(2) : label.substr(0, hidden));
  return changed;
}

// ---------------------------------------------------------------- rows

zem_gui::Response boxed_label(std::string_view text, float size, Rgba color, float width, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  zem_gui::Response r;
  // A window that skips its items gets an empty response, and no space is reserved.
  if (window->SkipItems) return r;
  const float row_height = ImGui::GetFrameHeight();
  const ImVec2 pos = window->DC.CursorPos;
  // The box is centred on a row of frame height: 16 points in a row of 22 start 3 points down. A
  // box taller than the row starts at its top.
  const float top = pos.y + std::max(0.0f, (row_height - height) * 0.5f);
  r.rect = ImRect(ImVec2(pos.x, top), ImVec2(pos.x + width, top + height));
  // Reserves the taller of row and box, so a box higher than a frame does not run into the row
  // below.
  ImGui::ItemSize(ImVec2(width, std::max(row_height, height)));
  if (!ImGui::ItemAdd(r.rect, 0)) return r;
  ImFont* font = font_of(zem_gui::Family::Proportional, size);
  const std::string shown = zem_gui::to_gui_text(text);
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.c_str());
  const ImVec2 at(r.rect.Min.x + std::max(0.0f, (width - text_size.x) * 0.5f),
                  r.rect.Min.y + (height - text_size.y) * 0.5f);
  window->DrawList->AddText(font, size, at, to_gui(color), shown.c_str());
  r.hovered = ImGui::IsItemHovered();
  // The label was added with ID 0 and so has no button behaviour of its own; the press is read
  // from the mouse while the label is hovered.
  r.clicked = r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  // Keeps the cursor on this row for the control the label belongs to.
  ImGui::SameLine();
  return r;
}

zem_gui::Response field_label(std::string_view text, float width) {
  return boxed_label(text, 12.0f, inspector_colors().label, width);
}

zem_gui::Response hinted_text_field(const char* id, std::string& text, std::string_view hint, float width) {
  const float w = width >= 0.0f ? width : std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const zem_gui::Response field = zem_gui::input_text(id, text, w);
  // The hint is painted over the field and never enters the text. It goes away as soon as the
  // field is active, before anything has been typed.
  if (text.empty() && !ImGui::IsItemActive()) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const std::string shown = zem_gui::to_gui_text(hint);
    ImGui::GetWindowDrawList()->AddText(ImVec2(field.rect.Min.x + padding.x, field.rect.Min.y + padding.y),
                                        to_gui(palette(theme_is_light()).weak_text), shown.c_str());
  }
  return field;
}

bool vec3_row(std::string_view label, glm::vec3& value, float speed) {
  field_label(label);
  // number_field replaces only the vertical padding and takes the horizontal one from the style,
  // so the 8 points set here reach all three fields.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, ImGui::GetStyle().FramePadding.y));
  const float available = ImGui::GetContentRegionAvail().x;
  // The fields share what two gaps of 8 points leave: 316 points give 100 each. Below 106 points
  // the minimum of 30 takes over and the row grows past the space available.
  const float width = std::max((available - 16.0f) / 3.0f, 30.0f);
  static constexpr const char* kPrefixes[3] = {"X ", "Y ", "Z "};
  static constexpr const char* kAxes[3] = {"_x", "_y", "_z"};
  const bool light = theme_is_light();
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, 8.0f);
    NumberField field;
    field.speed = speed;
    field.prefix = kPrefixes[i];
    field.prefix_color = axis_prefix_colour(i, light);
    field.width = width;
    field.height = 22.0f;
    // The axis ending gives each field an ID and a mark of its own; a label "Position" leads to
    // inspector_position_x.
    const std::string id = std::string(label) + kAxes[i];
    // The field is called before the flag is touched, so the remaining axes are still drawn after
    // one of them has changed.
    if (number_field(id.c_str(), value[i], field)) changed = true;
  }
  ImGui::PopStyleVar();
  return changed;
}

std::array<std::uint8_t, 4> color_bytes(const glm::vec4& color) {
  std::array<std::uint8_t, 4> bytes{};
  for (int i = 0; i < 4; ++i) {
    // NaN becomes 0 here, since it would pass through the clamp and has no defined conversion to a
    // byte.
    const float c = std::isnan(color[i]) ? 0.0f : std::clamp(color[i], 0.0f, 1.0f);
    // Halves round away from zero, so 0.5 gives 127.5 and is stored as 128.
    bytes[i] = static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
  }
  return bytes;
}

// Alpha is left out of the text. The buffer holds exactly the sign, six digits and the closing
// zero.
std::string color_hex(const std::array<std::uint8_t, 4>& bytes) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
  return text;
}

// The picker works on a copy rounded to 8 bits, and the caller's colour is written only after an
// edit. Merely showing 0.5 therefore leaves it at 0.5 instead of turning it into 128/255.
bool color_row(std::string_view label, glm::vec4& color) {
  std::array<std::uint8_t, 4> bytes = color_bytes(color);
  field_label(label);
  float edited[4];
  for (int i = 0; i < 4; ++i) edited[i] = static_cast<float>(bytes[i]) / 255.0f;
  const std::string id = "##color_" + std::string(label);
  bool changed = false;
  if (ImGui::ColorEdit4(id.c_str(), edited,
                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_AlphaBar |
                            ImGuiColorEditFlags_Uint8)) {
    // The picker's value as 8-bit channels, each stored as its fraction of 255.
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<std::uint8_t>(std::clamp(std::round(edited[i] * 255.0f), 0.0f, 255.0f));
      color[i] = static_cast<float>(bytes[i]) / 255.0f;
    }
    changed = true;
  }
  mark_row_item(std::string(label) + " color");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  // The bytes were updated by the edit above, so the hex text shows the new colour in the same
  // frame.
  colored_text(color_hex(bytes), 11.0f, inspector_colors().muted);
  return changed;
}

void texture_row(const char* salt, std::span<const std::string> images, std::string& path) {
  field_label("Texture");
  const float width = ImGui::GetContentRegionAvail().x - 4.0f;
  // An empty path shows as "None", the same entry that clears the path in the list. The result of
  // the choice is not passed on, so a caller sees a new texture only in path.
  choice(salt, path.empty() ? std::string_view("None") : std::string_view(path), width,
         [&] { return texture_choices(path, images); });
}

bool path_choices(std::string& path, std::span<const std::string> files) {
  bool changed = false;
  if (choice_entry("None", path.empty())) {
    path.clear();
    changed = true;
  }
  // The current path need not be among the files. Then no entry is highlighted, and the path stays
  // until another one is picked.
  for (const std::string& file : files) {
    if (choice_entry(file, path == file)) {
      path = file;
      changed = true;
    }
  }
  return changed;
}

bool texture_choices(std::string& texture, std::span<const std::string> images) {
  return path_choices(texture, images);
}

void script_field_caption(std::string_view type, std::string_view name) {
  const InspectorColors& c = inspector_colors();
  // The group makes both lines one item, so that a SameLine after it puts the editor beside the
  // whole caption.
  ImGui::BeginGroup();
  colored_text(type, 10.0f, c.code, zem_gui::Family::Monospace);
  colored_text(name, 12.0f, c.label);
  ImGui::EndGroup();
}

// Draws the editor for the alternative the variant holds and edits it in place, so the type never
// changes. The case numbers follow the order of the alternatives in FieldValue: bool, 64-bit
// integer, double, three doubles and text. Reordering them there means changing the cases here.
bool script_value_editor(const char* id, zem_gamesys::FieldValue& value) {
  ImGui::PushID(id);
  bool changed = false;
  switch (value.index()) {
    case 0:
      changed = ImGui::Checkbox("##bool", &std::get<0>(value));
      break;
    case 1:
      ImGui::SetNextItemWidth(120.0f);
      changed = ImGui::DragScalar("##int", ImGuiDataType_S64, &std::get<1>(value), 0.1f);
      break;
    case 2:
      ImGui::SetNextItemWidth(120.0f);
      changed =
          ImGui::DragScalar("##float", ImGuiDataType_Double, &std::get<2>(value), 0.05f, nullptr, nullptr, "%.3f");
      break;
    case 3: {
      auto& v = std::get<3>(value);
      static constexpr const char* kIds[3] = {"##x", "##y", "##z"};
      for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::SetNextItemWidth(60.0f);
        if (ImGui::DragScalar(kIds[i], ImGuiDataType_Double, &v[static_cast<std::size_t>(i)], 0.05f, nullptr, nullptr,
                              "%.3f"))
          changed = true;
        // Adding 2 skips the "##" of the label, so the parts are marked with the endings _x, _y
        // and _z.
        mark_row_item(std::string(id) + "_" + (kIds[i] + 2));
      }
      break;
    }
    default:
      // std::get throws for an alternative other than the text, so a further type in FieldValue
      // needs a case of its own.
      changed = zem_gui::input_text("##text", std::get<4>(value), 140.0f).changed;
      break;
  }
  ImGui::PopID();
  // The three parts of a vector have been marked one by one above; a mark here would add a second
  // name to the last of them.
  if (value.index() != 3) mark_row_item(id);
  return changed;
}

// ---------------------------------------------------------------- card

ImGuiID section_id(std::string_view key) {
  // The fixed salt gives section keys hashes of their own, apart from the plain hash of the same
  // text.
  const ImGuiID salt = ImHashStr("section");
  const ImGuiID id = ImHashData(key.data(), key.size(), salt);
  // ImGui uses 0 for "no ID", so that one hash value is moved to 1.
  return id == 0 ? 1 : id;
}

void component_header_controls(std::string_view key, bool removable, bool& keep, bool* disabled) {
  const Rgba muted = inspector_colors().muted;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The items go leftwards from the row's right edge, each placed on the
  // header's line (never over what stands before it).
  ImGui::SameLine();
  const ImVec2 line = ImGui::GetCursorScreenPos();
  const float left = line.x;
  float right = line.x + ImGui::GetContentRegionAvail().x;
  // Puts an item's right edge at `right`, then moves `right` to where the next one ends. With left
  // 100, right 300 and a spacing of 8, a width of 20 starts at 280 and the next item ends at 272.
  // The maximum stops items in a narrow row from moving left of the starting point.
  const auto place = [&](float width) {
    ImGui::SetCursorScreenPos(ImVec2(std::max(left, right - width), line.y));
    right = std::max(left, right - width) - style.ItemSpacing.x;
  };
  if (removable) {
    ImGui::PushFont(font_of(zem_gui::Family::Proportional, 10.0f));
    const std::string cross = zem_gui::to_gui_text("✖");
    const ImVec2 size(ImGui::CalcTextSize(cross.c_str()).x + style.FramePadding.x * 2.0f, ImGui::GetFrameHeight());
    place(size.x);
    ImGui::PushStyleColor(ImGuiCol_Button, no_colour());
    ImGui::PushStyleColor(ImGuiCol_Text, to_gui(muted));
    // The flag is only ever cleared, so the caller must start it at true.
    if (ImGui::Button((cross + "##remove").c_str(), size)) keep = false;
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    item_tooltip("Remove component");
    mark_last_item("section_remove_" + std::string(key));
  }
  if (disabled) {
    ImGui::PushFont(font_of(zem_gui::Family::Proportional, 10.5f));
    // Adds up the parts of a checkbox, the square of one frame height, the inner spacing and the
    // label, because the place must be known before it is drawn. The smaller font has to be pushed
    // by then, as both measures depend on it.
    place(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Disabled").x);
    ImGui::PushStyleColor(ImGuiCol_Text, to_gui(muted));
    ImGui::Checkbox("Disabled##switch", disabled);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    item_tooltip("Switch this component off without removing it");
    mark_last_item("section_disabled_" + std::string(key));
  }
  // Nothing was drawn after the SameLine above, which would leave the next item on the header's
  // row; this ends the row.
  if (!removable && !disabled) ImGui::NewLine();
}

void component_context_menu(bool* disabled, bool removable, bool& keep) {
  if (disabled) {
    // The entry names what a click will do and not the present state: a disabled component reads
    // "Enable component".
    if (ImGui::MenuItem(*disabled ? "Enable component" : "Disable component")) *disabled = !*disabled;
    mark_last_item("section_menu_switch");
  }
  if (removable) {
    if (ImGui::MenuItem("Remove component")) keep = false;
    mark_last_item("section_menu_remove");
  }
}

// Returns false in the frame in which removal is asked for, by the cross or by the menu. The body
// of an open card still runs in that frame, so the component must stay alive until this call is
// over.
bool component_section(std::string_view key, std::string_view title, std::string_view icon, bool removable,
                       bool default_open, bool* off, const std::function<void()>& body) {
  zem_gui::Context& context = zem_gui::Context::current();
  const ImGuiID id = section_id(key);
  // The reference leads into the context's storage, so flipping it below is what keeps the card
  // open or closed between frames. The default counts only while nothing is stored under this ID.
  bool& open = context.get_or<bool>(id, default_open);
  bool keep = true;
  // Read before the switch is drawn, so the header dims one frame after the component is turned
  // off.
  const float opacity = off && *off ? 0.45f : 1.0f;
  const InspectorColors& colors = inspector_colors();

  ImGui::PushID(static_cast<int>(id));
  const ImVec2 header_min = ImGui::GetCursorScreenPos();
  // The arrow, with no spacing after it so that the icon follows directly.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleColor(ImGuiCol_Button, no_colour());
  // Flipped before the body is reached, so the card opens or closes in the same frame.
  if (ImGui::ArrowButton("##arrow", open ? ImGuiDir_Down : ImGuiDir_Right)) open = !open;
  ImGui::PopStyleColor();
  mark_last_item("section_" + std::string(key));
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  colored_text(icon, 13.0f, scaled_by(colors.accent, opacity));
  ImGui::PopStyleVar();
  ImGui::SameLine();
  colored_text(title, 13.0f, scaled_by(colors.strong, opacity), zem_gui::Family::SemiBold);
  mark_last_item("section_title_" + std::string(key));
  // Taken while the title is the last item. The header for right-clicks thus ends at the title and
  // leaves out the controls drawn next.
  const ImRect header(header_min, ImGui::GetItemRectMax());
  component_header_controls(key, removable, keep, off);
  // Right-clicking the header shows the card's menu.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::IsWindowHovered() &&
      ImGui::IsMouseHoveringRect(header.Min, header.Max))
    ImGui::OpenPopup("section_menu");
  // Opening and beginning the popup must happen in the same ID scope, so both stand before PopID.
  // A card that can be neither switched nor removed has no entries and begins no popup.
  if ((off || removable) && ImGui::BeginPopup("section_menu")) {
    component_context_menu(off, removable, keep);
    ImGui::EndPopup();
  }
  ImGui::PopID();

  if (open) {
    ImGui::Indent();
    // The body runs after the card's ID scope has been closed, so rows in different cards of a
    // window need IDs that differ by themselves.
    body();
    ImGui::Unindent();
  }
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  ImGui::Separator();
  return keep;
}

// A card that can be removed and starts open, with one icon for all rig sections.
bool rig_section_card(std::string_view key, std::string_view title, bool* off, const std::function<void()>& body) {
  return component_section(key, title, "◇", true, true, off, body);
}

// A component that is already there shows as a disabled entry, which cannot be clicked.
bool component_menu_entry(std::string_view label, std::string_view mark, bool has, std::string_view tooltip) {
  const std::string text = zem_gui::to_gui_text(label);
  const bool clicked = ImGui::MenuItem(text.c_str(), nullptr, false, !has);
  mark_last_item(mark);
  // Hovering normally does not count on a disabled item. The flag lets the tooltip appear there as
  // well.
  if (!tooltip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const std::string shown = zem_gui::to_gui_text(tooltip);
    ImGui::SetTooltip("%s", shown.c_str());
  }
  return clicked && !has;
}

}  // namespace zem_editor
