// Style properties of interface elements: lookup in attributes and inline
// style text, state and class variants, and the value grammars (lengths,
// colours, box sides, borders, shadows). Unreadable values are absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_xui/doc.hpp"

namespace zem_xui {

enum class LengthKind : std::uint8_t { Px, Percent, Em, Fr, Auto };

struct Length {
  LengthKind kind = LengthKind::Px;
  float number = 0.0f;
  friend bool operator==(const Length&, const Length&) = default;
};

// Premultiplied RGBA8.
struct StyleColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const StyleColor&, const StyleColor&) = default;
};

struct BoxSides {
  float top = 0, right = 0, bottom = 0, left = 0;
  friend bool operator==(const BoxSides&, const BoxSides&) = default;
};

struct BorderValue {
  float width = 0;
  StyleColor color;
  friend bool operator==(const BorderValue&, const BorderValue&) = default;
};

struct ShadowValue {
  float offset_x = 0, offset_y = 0, blur = 0, spread = 0;
  StyleColor color;
  friend bool operator==(const ShadowValue&, const ShadowValue&) = default;
};

struct InteractionState {
  std::vector<std::string> added_classes;
  bool hover = false;
  bool pressed = false;
  bool focus = false;
};

std::optional<std::string> style_value(const Element& element, std::string_view property);
std::optional<std::string> state_style_value(const Element& element, std::string_view property,
                                             const InteractionState& state);

std::optional<Length> parse_length(std::string_view text);
// A length resolved to pixels (Px, Em, Percent of base); none for Fr, Auto.
std::optional<float> resolve_length(const Length& length, float base, float scale);
std::optional<StyleColor> parse_color(std::string_view text);
StyleColor premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
BoxSides parse_box_sides(std::string_view text, float base, float scale);
std::optional<BorderValue> parse_border(std::string_view text, float base, float scale);
std::optional<ShadowValue> parse_box_shadow(std::string_view text, float base, float scale);

// A decimal floating-point number occupying the whole text (no trimming).
std::optional<double> parse_number(std::string_view text);

// ASCII-case-insensitive equality.
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace zem_xui
