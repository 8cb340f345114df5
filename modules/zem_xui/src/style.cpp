/*
 * Reads style text from elements and turns it into numbers, lengths, colors, box sides, borders
 * and shadows. state_style_value tries the variants of a property for the current state and
 * classes, and style_value finds each candidate in the attributes or the style text. The value
 * parsers build on each other: lengths go through parse_number and resolve_length, and translucent
 * colors through premultiply. Input that can't be read gives an empty optional or is skipped, and
 * nothing here throws on bad text by design of its own checks.
 */
#include "zem_xui/style.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text_util.hpp"

namespace zem_xui {

using text_util::trim;

// Folds ASCII letters and compares other bytes exactly, so the result doesn't depend on the
// locale.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool letters_only(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

// Accepts text only if all of it is a number, so "12px" and "12 " fail, while "1e3" gives 1000. A
// value out of range for a double fails too.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view s = text;
  // from_chars doesn't take a leading plus, so it is removed here. A second sign is refused,
  // because "+-5" would otherwise be read as -5.
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  // from_chars reads "inf" and "nan" words; only digits count here.
  for (char c : s) {
    if (c == 'i' || c == 'I' || c == 'n' || c == 'N') return std::nullopt;
  }
  return value;
}

// A direct attribute wins over the style text. Within the style text the first matching
// declaration wins, so "width: 10; width: 20" gives "10". Each declaration is split at its first
// colon, and pieces without a colon are skipped.
std::optional<std::string> style_value(const Element& element, std::string_view property) {
  if (const std::string* v = element.attribute(property)) return *v;
  const std::string* style = element.attribute("style");
  if (!style) return std::nullopt;
  std::string_view rest = *style;
  while (true) {
    std::size_t semi = rest.find(';');
    std::string_view decl = rest.substr(0, semi);
    std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos && equals_ignore_case(trim(decl.substr(0, colon)), property))
      return std::string(trim(decl.substr(colon + 1)));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Looks for prefixed names from most to least specific: pressed, hover, focus, classes added at
// run time, the element's own class words, then the plain property. For "background" on a hovered
// element with class "danger" it tries "hover-background", then "danger-background", then
// "background". The first one found wins, so among several classes the earlier word has priority.
std::optional<std::string> state_style_value(const Element& element, std::string_view property,
                                             const InteractionState& state) {
  auto variant = [&](std::string_view prefix) {
    std::string name(prefix);
    name += '-';
    name += property;
    return style_value(element, name);
  };
  if (state.pressed)
    if (auto v = variant("pressed")) return v;
  if (state.hover)
    if (auto v = variant("hover")) return v;
  if (state.focus)
    if (auto v = variant("focus")) return v;
  for (const std::string& c : state.added_classes)
    if (auto v = variant(c)) return v;
  // The class words, as element_classes gives them, without copying them.
  const std::string* words = element.attribute("class");
  if (!words) words = element.attribute("name");
  if (words) {
    std::string_view rest = *words;
    std::size_t i = 0;
    while (true) {
      i = text_util::skip_white(rest, i, rest.size());
      if (i >= rest.size()) break;
      std::size_t j = i;
      while (j < rest.size() && text_util::white_len(rest, j, rest.size()) == 0) ++j;
      if (auto v = variant(rest.substr(i, j - i))) return v;
      i = j;
    }
  }
  return style_value(element, property);
}

std::optional<Length> parse_length(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  if (equals_ignore_case(s, "fill")) return Length{LengthKind::Fr, 1.0f};
  if (equals_ignore_case(s, "auto")) return Length{LengthKind::Auto, 0.0f};
  LengthKind kind = LengthKind::Px;
  // The order matters: "1.5rem" also ends in "em", and testing that first would leave "1.5r",
  // which isn't a number. Text without a suffix counts as pixels.
  static constexpr std::pair<std::string_view, LengthKind> kSuffixes[] = {{"fr", LengthKind::Fr},
                                                                          {"%", LengthKind::Percent},
                                                                          {"rem", LengthKind::Em},
                                                                          {"em", LengthKind::Em},
                                                                          {"px", LengthKind::Px}};
  for (const auto& [suffix, k] : kSuffixes) {
    if (s.ends_with(suffix)) {
      s.remove_suffix(suffix.size());
      kind = k;
      break;
    }
  }
  // Trimmed again because removing the suffix can leave a space, as in "50 %".
  auto n = parse_number(trim(s));
  if (!n) return std::nullopt;
  float f = static_cast<float>(*n);
  // A number that fits a double can still be too large for a float, so the check comes after the
  // conversion.
  if (!std::isfinite(f)) return std::nullopt;
  if (kind == LengthKind::Fr && f < 0) f = 0;
  return Length{kind, f};
}

// Pixels and em are multiplied by scale, with 16 pixels to an em: 2em at scale 1.5 gives 48. A
// percentage uses base as it stands, so 25% of 400 is 100 at any scale. Auto and fr have no size
// of their own and give nothing.
std::optional<float> resolve_length(const Length& length, float base, float scale) {
  switch (length.kind) {
    case LengthKind::Px:
      return length.number * scale;
    case LengthKind::Em:
      return length.number * 16.0f * scale;
    case LengthKind::Percent:
      return length.number * base / 100.0f;
    default:
      return std::nullopt;
  }
}

StyleColor premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return {r, g, b, 255};
  auto m = [a](std::uint8_t c) {
    unsigned t = static_cast<unsigned>(c) * a;
    // Divides by 255 with rounding, using shifts alone. For c = 200 and a = 128, t is 25600, the
    // inner shift gives 100, and (25600 + 100 + 128) >> 8 is 100, matching 200 * 128 / 255 = 100.4
    // rounded.
    return static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
  };
  return {m(r), m(g), m(b), a};
}

// Returns colors with premultiplied alpha, so callers must not multiply again. It reads hex, rgb()
// or rgba(), and a short list of names.
std::optional<StyleColor> parse_color(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  if (s.front() == '#') {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::uint8_t ch[4] = {0, 0, 0, 255};
    std::size_t n = s.size();
    // The size includes the hash sign, so 4 and 5 are the short forms. Multiplying a digit by 17
    // doubles it: a becomes 170, or aa. "#f008" reads as 255, 0, 0, 136 and is returned as 136, 0,
    // 0, 136.
    if (n == 4 || n == 5) {
      for (std::size_t i = 1; i < n; ++i) {
        int d = hex(s[i]);
        if (d < 0) return std::nullopt;
        ch[i - 1] = static_cast<std::uint8_t>(d * 17);
      }
    } else if (n == 7 || n == 9) {
      for (std::size_t i = 1; i < n; i += 2) {
        int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        ch[(i - 1) / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
    } else {
      return std::nullopt;
    }
    if (n == 5 || n == 9) return premultiply(ch[0], ch[1], ch[2], ch[3]);
    return StyleColor{ch[0], ch[1], ch[2], 255};
  }
  // inner and the pieces below are views into this string, so it has to stay alive until the
  // function returns.
  std::string lower = to_lower(s);
  std::string_view inner;
  bool functional = false;
  if (lower.starts_with("rgba(")) {
    inner = std::string_view(lower).substr(5);
    functional = true;
  } else if (lower.starts_with("rgb(")) {
    inner = std::string_view(lower).substr(4);
    functional = true;
  }
  if (functional && !inner.empty() && inner.back() == ')') {
    inner.remove_suffix(1);
    std::vector<std::string_view> pieces;
    while (true) {
      std::size_t comma = inner.find(',');
      pieces.push_back(trim(inner.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    if (pieces.size() < 3) return std::nullopt;
    std::uint8_t rgb[3];
    for (int i = 0; i < 3; ++i) {
      auto v = parse_number(pieces[i]);
      if (!v || std::isnan(*v)) return std::nullopt;
      // Channels are clamped and cut off, so 127.9 gives 127, whereas alpha runs from 0 to 1 and
      // is rounded, so 0.5 gives 128.
      rgb[i] = static_cast<std::uint8_t>(std::trunc(std::clamp(*v, 0.0, 255.0)));
    }
    std::uint8_t alpha = 255;
    // A fourth value is used for rgb() as well as rgba(). If it can't be read, the color stays
    // opaque instead of failing.
    if (pieces.size() >= 4) {
      if (auto v = parse_number(pieces[3]); v && !std::isnan(*v))
        alpha = static_cast<std::uint8_t>(std::round(std::clamp(*v, 0.0, 1.0) * 255.0));
    }
    return premultiply(rgb[0], rgb[1], rgb[2], alpha);
  }
  // These entries skip premultiply because each is either fully opaque or all zero, where it would
  // change nothing.
  static constexpr std::pair<std::string_view, StyleColor> kNames[] = {
      {"red", {235, 64, 52, 255}},     {"green", {52, 199, 89, 255}},  {"blue", {10, 132, 255, 255}},
      {"yellow", {255, 214, 10, 255}}, {"orange", {255, 149, 0, 255}}, {"purple", {175, 82, 222, 255}},
      {"gray", {142, 142, 147, 255}},  {"grey", {142, 142, 147, 255}}, {"white", {255, 255, 255, 255}},
      {"black", {0, 0, 0, 255}},       {"none", {0, 0, 0, 0}},         {"transparent", {0, 0, 0, 0}}};
  for (const auto& [name, color] : kNames)
    if (lower == name) return color;
  return std::nullopt;
}

// Repeats missing sides from the ones given, as the CSS shorthand does. Words that don't resolve
// to a size are dropped before counting, so at scale 1 "4 auto 8" counts as two values and gives
// 4, 8, 4, 8. Values after the fourth are ignored.
BoxSides parse_box_sides(std::string_view text, float base, float scale) {
  std::vector<float> v;
  text_util::for_each_word(text, [&](std::string_view w) {
    if (auto l = parse_length(w))
      if (auto px = resolve_length(*l, base, scale)) v.push_back(*px);
  });
  switch (v.size()) {
    case 0:
      return {};
    case 1:
      return {v[0], v[0], v[0], v[0]};
    case 2:
      return {v[0], v[1], v[0], v[1]};
    case 3:
      return {v[0], v[1], v[2], v[1]};
    default:
      return {v[0], v[1], v[2], v[3]};
  }
}

std::optional<BorderValue> parse_border(std::string_view text, float base, float scale) {
  // Checked first because parse_color knows "none" as a transparent color, which would otherwise
  // produce a border with a width.
  if (equals_ignore_case(trim(text), "none")) return std::nullopt;
  std::optional<StyleColor> color;
  float width = 1.0f;
  // Words may come in any order, and the last color and last width win. Words that are neither,
  // such as "solid", are ignored. The default width of 1 isn't scaled, but "2px red" at scale 2
  // gives 4.
  text_util::for_each_word(text, [&](std::string_view w) {
    if (auto c = parse_color(w); c && (w.starts_with("#") || w.starts_with("rgb") || letters_only(w))) {
      color = c;
      return;
    }
    if (auto l = parse_length(w))
      if (auto px = resolve_length(*l, base, scale)) width = *px;
  });
  if (!color) return std::nullopt;
  return BorderValue{width, *color};
}

std::optional<ShadowValue> parse_box_shadow(std::string_view text, float base, float scale) {
  std::optional<StyleColor> color;
  std::vector<float> numbers;
  text_util::for_each_word(text, [&](std::string_view w) {
    // Color names aren't accepted here, unlike in parse_border, so a shadow needs a hex or rgb
    // color or it yields nothing.
    if (auto c = parse_color(w); c && (w.starts_with("#") || w.starts_with("rgb"))) {
      color = c;
      return;
    }
    if (auto l = parse_length(w))
      if (auto px = resolve_length(*l, base, scale)) numbers.push_back(*px);
  });
  if (!color) return std::nullopt;
  // Pads with zeros so that the four reads below stay in bounds: "0 4 12 #000000" at scale 1 gives
  // 0, 4, 12, 0. Numbers after the fourth are ignored.
  numbers.resize(std::max<std::size_t>(numbers.size(), 4), 0.0f);
  return ShadowValue{numbers[0], numbers[1], numbers[2], numbers[3], *color};
}

}  // namespace zem_xui
