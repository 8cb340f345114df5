// The Settings tab of the Hook panel: one collapsing section per schema
// section, one row per visible field with an editor chosen by its type,
// its help and the validation messages for it.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_editor_export/hooks.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_hook/schema.hpp"

namespace zem_editor {

namespace hh = hook_host;
using zem_hook::Field;
using zem_hook::FieldType;
using zem_hook::Section;

namespace {

constexpr float kLabelWidth = 150.0f;
constexpr float kLabelHeight = 20.0f;
// Four more than kLabelWidth, so help and messages sit beside the label column and not under it.
// Change the two together.
constexpr float kNoteIndent = 154.0f;

// Wraps a value made by an editor. It was not parsed from any text, so its span is left empty.
zem_toml::Value toml(zem_toml::Value::Data data) { return zem_toml::Value(std::move(data), zem_toml::Span{}); }

zem_toml::Value string_array(const std::vector<std::string>& items) {
  zem_toml::Array array;
  for (const std::string& s : items) array.push_back(toml(s));
  return toml(std::move(array));
}

// A missing key and a value that is not a string both read as empty text.
std::string string_at(const zem_toml::Table& values, const std::string& key) {
  const zem_toml::Value* v = zem_hook::find_setting(values, key);
  return v && v->string() ? *v->string() : std::string();
}

void note(std::string_view text, float size, Rgba colour) {
  ImGui::Indent(kNoteIndent);
  text_line(text, size, colour);
  ImGui::Unindent(kNoteIndent);
}

// Stores a list, or removes the key when it is empty.
void store_list(zem_toml::Table& values, const std::string& key, const std::vector<std::string>& items) {
  hh::set_hook_setting(values, key, items.empty() ? std::nullopt : std::optional(string_array(items)));
}

// Like the other editors here, it reads the current value, draws the widget and writes back only
// on a change, which it also returns. The id "##value" is shared by several editors and is unique
// only because field_row pushes the field's key first.
bool text_editor(zem_toml::Table& values, const Field& field, const std::string& key, float width, int rows) {
  std::string text = string_at(values, key);
  if (!zem_gui::input_text("##value", text, width, field.placeholder, rows).changed) return false;
  // Clearing the text removes the key instead of storing an empty string, so the setting counts as
  // unset.
  hh::set_hook_setting(values, key, text.empty() ? std::nullopt : std::optional(toml(text)));
  return true;
}

bool list_editor(zem_toml::Table& values, const Field& field, const std::string& key, float width) {
  std::string text;
  for (const std::string& item : hh::setting_string_list(values, key)) {
    if (!text.empty()) text += '\n';
    text += item;
  }
  // The text being typed lives in the field while it is focused; only the
  // cleaned list is stored.
  if (!zem_gui::input_text("##value", text, width, field.placeholder, 4).changed) return false;
  // What is stored can differ from what was typed: "a", a blank line and "  b " are stored as the
  // two items "a" and "b".
  store_list(values, key, list_setting_lines(text));
  return true;
}

bool number_editor(zem_toml::Table& values, const Field& field, const std::string& key, float width) {
  const zem_toml::Value* v = zem_hook::find_setting(values, key);
  // An unset number shows the field's minimum, or 0 without one. That is for display only; nothing
  // is stored until the user changes it.
  double number = field.min.value_or(0.0);
  if (v && v->floating()) number = *v->floating();
  if (v && v->integer()) number = v->integer()->as_double();
  ImGui::SetNextItemWidth(width);
  // Limits apply only when the field has both a minimum and a maximum. With just one of them
  // DragScalar gets null pointers and the drag is unbounded.
  const bool ranged = field.min && field.max;
  const double lo = ranged ? *field.min : 0.0, hi = ranged ? *field.max : 0.0;
  if (!ImGui::DragScalar("##value", ImGuiDataType_Double, &number, 1.0f, ranged ? &lo : nullptr, ranged ? &hi : nullptr,
                         "%g"))
    return false;
  // Stored as a floating value even if it was read as an integer: 3 dragged to 4 is written back
  // as 4.0.
  hh::set_hook_setting(values, key, toml(number));
  return true;
}

bool bool_editor(zem_toml::Table& values, const std::string& key) {
  const zem_toml::Value* v = zem_hook::find_setting(values, key);
  // A missing or non-boolean value shows as unticked, and stays unchanged until the box is
  // clicked.
  bool on = v && v->boolean() && *v->boolean();
  if (!ImGui::Checkbox("##value", &on)) return false;
  hh::set_hook_setting(values, key, toml(on));
  return true;
}

bool choice_editor(zem_toml::Table& values, const Field& field, const std::string& key, float width) {
  const std::string stored = string_at(values, key);
  const auto chosen = std::find_if(field.options.begin(), field.options.end(),
                                   [&](const zem_hook::FieldOption& o) { return o.value == stored; });
  // A dash stands in when the stored value matches none of the options, for instance after the
  // schema dropped one. The stored value itself is left alone.
  const std::string shown = chosen == field.options.end() ? std::string("\xE2\x80\x94") : chosen->label;
  ImGui::SetNextItemWidth(width);
  const std::string id = "##hook_choice" + key;
  bool changed = false;
  if (ImGui::BeginCombo(id.c_str(), shown.c_str())) {
    // hook_choice_options: one entry per option, in schema order.
    for (std::size_t i = 0; i < field.options.size(); ++i) {
      const zem_hook::FieldOption& option = field.options[i];
      ImGui::PushID(static_cast<int>(i));
      // Options are matched and stored by value, while the label is what the user sees. Clicking
      // the option already chosen also reports a change.
      if (ImGui::Selectable(option.label.c_str(), option.value == stored)) {
        hh::set_hook_setting(values, key, toml(option.value));
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// hook_multi_choice_row with its boxes: wraps within the widget width.
bool multi_choice_editor(zem_gui::Context& gui, zem_toml::Table& values, const Field& field, const std::string& key,
                         float width) {
  const std::vector<std::string> chosen = hh::setting_string_list(values, key);
  bool changed = false;
  // The boxes are drawn from `chosen`, as it was at the start of the frame, while edits gather in
  // `next` and are stored once after the loop.
  std::vector<std::string> next = chosen;
  ImGui::BeginGroup();
  const float left = ImGui::GetCursorPosX();
  float used = 0.0f;
  ImGui::PushFont(gui.font({zem_gui::Family::Proportional, 11.5f}));
  for (std::size_t i = 0; i < field.options.size(); ++i) {
    const zem_hook::FieldOption& option = field.options[i];
    // The width one option takes: the square box, the gap to its label, the label, and the space
    // before the next option. The text is measured in the font pushed above, the one it is drawn
    // with.
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                      ImGui::CalcTextSize(option.label.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    if (i > 0 && used + box <= width) {
      ImGui::SameLine(left + used);
    } else {
      used = 0.0f;
    }
    // `used` is the width taken on the current row. With a width of 200 and three boxes of 90, the
    // second fits (90 + 90 = 180), while the third would make 270, so it begins a new row and
    // `used` becomes 90.
    used += box;
    bool ticked = std::find(chosen.begin(), chosen.end(), option.value) != chosen.end();
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Checkbox(option.label.c_str(), &ticked)) {
      next = toggle_choice(std::move(next), option.value, ticked);
      changed = true;
    }
    ImGui::PopID();
    mark_last_item(fmt::format("hook_option_{}_{}", key, option.value));
  }
  ImGui::PopFont();
  ImGui::EndGroup();
  // Unticking the last option leaves an empty list, for which store_list removes the key.
  if (changed) store_list(values, key, next);
  return changed;
}

bool field_row(zem_gui::Context& gui, HookPanelState& panel, const Field& field, const std::string& key) {
  const HookPalette& p = hook_palette(theme_is_light());
  // focus_key is set by the "Fix" button of a readiness check. It turns this label to the accent
  // colour and lets the code below scroll to it.
  const bool focused = panel.focus_key == key;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string label = field.required ? fmt::format("{} *", field.label) : field.label;
  const std::string shown = elide_text(gui, label, 12.0f, kLabelWidth);
  const ImRect drawn =
      paint_text(ImGui::GetWindowDrawList(), gui, shown, 12.0f, to_gui(focused ? p.purple : p.secondary),
                 ImVec2(at.x, at.y + kLabelHeight * 0.5f), ImVec2(0.0f, 0.5f));
  // paint_text draws straight into the window's draw list and takes no room in the layout. The
  // Dummy reserves the label cell, so that SameLine puts the editor beside it.
  ImGui::Dummy(ImVec2(kLabelWidth, kLabelHeight));
  zem_gui::mark_widget(gui, "hook_label_" + key, drawn);
  // A field a "Fix" asked for scrolls into view once.
  std::string& scrolled_to = gui.get_or<std::string>(ImHashStr("hook_focus_scrolled"), std::string());
  if (focused && scrolled_to != key) {
    ImGui::SetScrollHereY(0.3f);
    scrolled_to = key;
  }
  ImGui::SameLine();
  // Leaves 44 free on the right and never goes below 80: with 300 available the editor gets 256,
  // with 100 it gets 80.
  const float width = std::max(ImGui::GetContentRegionAvail().x - 44.0f, 80.0f);
  bool changed = false;
  // Keeps the editors' shared widget ids apart, so two fields on one form do not react to each
  // other's input.
  ImGui::PushID(key.c_str());
  // There is no default case: a field type that is not listed here draws no editor and reports no
  // change.
  switch (field.type) {
    case FieldType::Multiline:
      changed = text_editor(panel.values, field, key, width, 4);
      break;
    case FieldType::List:
      changed = list_editor(panel.values, field, key, width);
      break;
    case FieldType::Number:
      changed = number_editor(panel.values, field, key, width);
      break;
    case FieldType::Bool:
      changed = bool_editor(panel.values, key);
      break;
    case FieldType::Choice:
      changed = choice_editor(panel.values, field, key, width);
      break;
    case FieldType::MultiChoice:
      changed = multi_choice_editor(gui, panel.values, field, key, width);
      break;
    case FieldType::Text:
    case FieldType::Path:
      changed = text_editor(panel.values, field, key, width, 1);
      break;
  }
  mark_last_item("hook_field_" + key);
  if (!field.url.empty()) {
    ImGui::SameLine();
    // Only a web address becomes a button; other text in `url` is shown as plain muted text and
    // cannot be opened.
    if (is_web_address(field.url)) {
      if (plain_button("\xE2\x86\x97", true, field.url, "hook_field_url_" + key, 11.0f)) open_web_address(field.url);
    } else {
      text_line(field.url, 10.5f, p.muted, zem_gui::Family::Proportional, false);
    }
  }
  ImGui::PopID();
  return changed;
}

void section_fields(zem_gui::Context& gui, HookPanelState& panel, const Section& section,
                    const std::vector<zem_hook::ConfigIssue>& issues) {
  const HookPalette& p = hook_palette(theme_is_light());
  const bool light = theme_is_light();
  if (!section.description.empty()) text_line(section.description, 11.0f, p.muted);
  for (const Field& field : section.field) {
    // Tested against the live values, so an edit to a field higher up shows or hides the ones
    // below it within the same frame.
    if (!field_visible(field, panel.values)) continue;
    // This key ties the parts together: the stored value, the validation issues and
    // panel.focus_key are all matched by it.
    const std::string key = zem_hook::value_key(section, field);
    const bool changed = field_row(gui, panel, field, key);
    const bool manual = field.fulfilment == zem_hook::Fulfilment::Manual;
    if (!field.help.empty() || manual) {
      std::string text = field.help;
      if (manual) {
        if (!text.empty()) text += ' ';
        text += "Completed on the platform's site; Zem only checks it.";
      }
      note(text, 10.5f, p.muted);
    }
    // Each further edit moves this time forward, so update_hook_panel saves only after a pause in
    // the editing.
    if (changed) panel.settings_changed_at = std::chrono::steady_clock::now();
    // The issues were worked out before this frame's edits, so a message catches up with a change
    // on the next frame.
    for (const zem_hook::ConfigIssue& issue : issues)
      if (issue.key == key) note(issue.message, 10.5f, check_status_colour(issue.status, light));
  }
}

}  // namespace

std::vector<std::string> list_setting_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The test is <= so that the piece after a last newline is visited too. For "a\n" the pieces are
  // "a" and an empty one, which is dropped. An empty text gives one empty piece and so an empty
  // list.
  while (at <= text.size()) {
    // find returns npos when no newline is left; taking the smaller of the two makes the last
    // piece end at the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view piece = text.substr(at, end - at);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    at = end + 1;
  }
  return out;
}

std::vector<std::string> toggle_choice(std::vector<std::string> chosen, std::string_view value, bool ticked) {
  // All copies of the value go first, so ticking an option twice cannot store it twice. A ticked
  // value moves to the end: ticking "a" in {"a", "b"} gives {"b", "a"}.
  std::erase(chosen, std::string(value));
  if (ticked) chosen.emplace_back(value);
  return chosen;
}

// A field without a condition is visible. Otherwise visible_if names another setting, which must
// exist, be a boolean and be true; a condition without a dot hides the field.
bool field_visible(const Field& field, const zem_toml::Table& values) {
  if (field.visible_if.empty()) return true;
  if (field.visible_if.find('.') == std::string::npos) return false;
  const zem_toml::Value* v = zem_hook::find_setting(values, field.visible_if);
  return v && v->boolean() && *v->boolean();
}

void hook_settings_form(zem_gui::Context& gui, HookPanelState& panel) {
  if (!panel.schema) return;
  // Sections and fields are passed on by reference while the editors write to the panel, so the
  // form works on its own copy of the schema for the whole frame.
  const zem_hook::ConfigSchema schema = *panel.schema;
  // Runs once per frame over all the values, and each section then picks out the issues for its
  // own fields.
  const std::vector<zem_hook::ConfigIssue> issues = zem_hook::validate_config_values(schema, panel.values);
  const HookPalette& p = hook_palette(theme_is_light());
  for (std::size_t i = 0; i < schema.section.size(); ++i) {
    const Section& section = schema.section[i];
    const std::string id = "hook_section" + section.id;
    // Open at first for the first section and for the one a "Fix" points
    // into, until the user toggles it.
    bool& toggled = gui.get_or<bool>(ImHashStr(("toggled#" + id).c_str()), false);
    const bool opens = i == 0 || (panel.focus_key && panel.focus_key->starts_with(section.id));
    // Forced on each frame until the user toggles the header, so a "Fix" can still open a section
    // that was drawn closed. After that ImGui's own stored state decides.
    if (!toggled) ImGui::SetNextItemOpen(opens, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_Text, to_gui(p.strong));
    // ImGui takes the id from "###" onwards, so the open state survives a change of the section
    // title.
    const bool open = ImGui::CollapsingHeader(fmt::format("{}###{}", section.title, id).c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemToggledOpen()) toggled = true;
    mark_last_item("hook_section_" + section.id);
    if (open) section_fields(gui, panel, section, issues);
  }
}

}  // namespace zem_editor
