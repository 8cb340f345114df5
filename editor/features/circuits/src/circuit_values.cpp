// The value editors of a Circuit's fields, one by the field's type; the
// Circuit settings window and the inspector's Circuit sections draw them.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

using zem_circuit::ConfigField;

// Tells whether a stored value can be shown by the editor of this type. Types not named here,
// "choice" and "color" among them, are kept as text.
bool fits_type(const ConfigField& field, const zem_json::Value& value) {
  const std::string& type = field.type;
  if (type == "boolean") return value.is_bool();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_integer();
  return value.is_string();
}

// Accepts exactly "#" and six hex digits of either case. For "#1a2B3c" the first pair gives 1,
// then 1 * 16 + 10 = 26, so red is 26 / 255, about 0.102. The size test keeps each two-character
// slice inside the text.
std::optional<std::array<float, 3>> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    for (char c : text.substr(1 + static_cast<std::size_t>(i) * 2, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(v) / 255.0f;
  }
  return out;
}

// The reverse of parse_hex_color, in lower case. Rounding before the cast brings each byte back:
// 26 / 255 * 255 may land just below 26, and cutting it off would give 25. Values outside 0 to 1
// end at 00 or ff.
std::string hex_color(const std::array<float, 3>& rgb) {
  auto byte = [](float f) { return static_cast<unsigned>(std::clamp(std::round(f * 255.0f), 0.0f, 255.0f)); };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

// Can report a change without any user input: with a maximum of 10, a stored 12 is written back as
// 10 the first time it is drawn. Callers then store the value as if it had been edited.
bool number_editor(const ConfigField& field, zem_json::Value& value, double shown) {
  // A stored value outside the field's range is pulled in like an edit.
  bool changed = false;
  if (field.min && shown < *field.min) {
    shown = *field.min;
    changed = true;
  }
  if (field.max && shown > *field.max) {
    shown = *field.max;
    changed = true;
  }
  // A missing bound becomes the largest finite double on that side, because the drag control takes
  // both limits.
  const double lo = field.min.value_or(-DBL_MAX);
  const double hi = field.max.value_or(DBL_MAX);
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
  if (ImGui::DragScalar("##number", ImGuiDataType_Double, &shown, 0.05f, &lo, &hi, "%.3f",
                        ImGuiSliderFlags_AlwaysClamp))
    changed = true;
  if (changed) value = zem_json::Value(shown);
  return changed;
}

// Fractional bounds are rounded inwards, so that the limits are whole numbers the field allows:
// 0.5 to 9.7 becomes 1 to 9, and a stored 12 is pulled to 9 and reported as changed.
bool integer_editor(const ConfigField& field, zem_json::Value& value, std::int64_t shown) {
  constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double kHigh = 9.2e18;  // below the largest i64, so that the cast stays defined
  const std::int64_t lo = field.min ? static_cast<std::int64_t>(std::ceil(std::clamp(*field.min, kLow, kHigh)))
                                    : std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = field.max ? static_cast<std::int64_t>(std::floor(std::clamp(*field.max, kLow, kHigh)))
                                    : std::numeric_limits<std::int64_t>::max();
  bool changed = false;
  // Rounding can leave no whole number at all: 0.2 to 0.8 gives lo = 1 and hi = 0. std::clamp is
  // undefined for such a pair, so the value is then left as it is and the clamp flag below is
  // dropped too.
  if (lo <= hi) {
    const std::int64_t pulled = std::clamp(shown, lo, hi);
    if (pulled != shown) changed = true;
    shown = pulled;
  }
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
  if (ImGui::DragScalar("##integer", ImGuiDataType_S64, &shown, 0.1f, &lo, &hi, nullptr,
                        lo <= hi ? ImGuiSliderFlags_AlwaysClamp : 0))
    changed = true;
  if (changed) value = zem_json::Value(shown);
  return changed;
}

// An unsigned value above the signed range is capped at 9223372036854775807 instead of turning
// negative in the cast. A value of another type gives 0.
std::int64_t as_int64(const zem_json::Value& v) {
  if (v.type() == zem_json::Value::Type::I64) return v.as_i64();
  if (v.type() == zem_json::Value::Type::U64)
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v.as_u64(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return 0;
}

}  // namespace

// A given label is used as it is; otherwise the key is made readable, so "api_token" becomes "api
// token".
std::string circuit_field_label(std::string_view label, std::string_view key) {
  if (!label.empty()) return std::string(label);
  std::string out(key);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Draws the editor for the field's type and writes to `value` only on a change, which it returns.
// A value of the wrong type is shown as the field's default but stays stored until a change
// replaces it. `masked` affects only the plain text box, which also serves types not named here.
bool circuit_value_editor(const char* id, const ConfigField& field, zem_json::Value& value, bool masked) {
  const zem_json::Value fallback = zem_circuit::config_field_default(field);
  const zem_json::Value& shown = fits_type(field, value) ? value : fallback;
  bool changed = false;
  ImGui::PushID(id);
  const std::string& type = field.type;
  if (type == "boolean") {
    bool on = shown.is_bool() && shown.as_bool();
    if (ImGui::Checkbox("##boolean", &on)) {
      value = zem_json::Value(on);
      changed = true;
    }
  } else if (type == "number") {
    changed = number_editor(field, value, shown.is_number() ? shown.number() : 0.0);
  } else if (type == "integer") {
    changed = integer_editor(field, value, as_int64(shown));
  } else if (type == "choice") {
    // A copy, since `shown` may refer to `value` itself. Picking an option assigns `value` inside
    // the loop, and the entries after it must still be compared with the old choice.
    const std::string current = shown.is_string() ? shown.as_string() : std::string();
    changed = choice("circuit_choice", current, std::max(1.0f, ImGui::GetContentRegionAvail().x), [&] {
      bool picked = false;
      for (const std::string& option : field.options) {
        if (choice_entry(option, option == current)) {
          value = zem_json::Value(option);
          picked = true;
        }
      }
      return picked;
    });
  } else if (type == "color") {
    std::string text = shown.is_string() ? shown.as_string() : std::string("#ffffff");
    // Text that is no full color code, such as a half-typed "#12", gives a white swatch but is
    // itself kept and stays editable in the box beside it. The swatch comes first and updates
    // `text`, so the box gets the newly picked code in the same frame.
    std::array<float, 3> rgb = parse_hex_color(text).value_or(std::array<float, 3>{1.0f, 1.0f, 1.0f});
    if (ImGui::ColorEdit3("##color", rgb.data(), ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
      text = hex_color(rgb);
      value = zem_json::Value(text);
      changed = true;
    }
    ImGui::SameLine();
    if (zem_gui::input_text("##hex", text, std::max(1.0f, ImGui::GetContentRegionAvail().x)).changed) {
      value = zem_json::Value(text);
      changed = true;
    }
  } else {
    std::string text = shown.is_string() ? shown.as_string() : std::string();
    const ImGuiInputTextFlags flags = masked ? ImGuiInputTextFlags_Password : 0;
    if (zem_gui::input_text("##text", text, std::max(1.0f, ImGui::GetContentRegionAvail().x), flags).changed) {
      value = zem_json::Value(std::move(text));
      changed = true;
    }
  }
  ImGui::PopID();
  return changed;
}

}  // namespace zem_editor
