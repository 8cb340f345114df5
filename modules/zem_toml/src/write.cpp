/*
 * Formats floats and strings as TOML text. Floats start from fmt's shortest form and are rewritten
 * without an exponent, while strings are quoted and escaped through one table.
 */
#include "zem_toml/write.hpp"

#include <cmath>

#include <fmt/format.h>

#include "zem_base/text.hpp"

namespace zem_toml {
namespace {

// Turns fmt's shortest form ("1e+300", "-1.5e-07", "800") into a plain
// decimal with a fractional part.
std::string plain_decimal(std::string shortest) {
  std::string sign;
  if (!shortest.empty() && shortest[0] == '-') {
    sign = "-";
    shortest.erase(0, 1);
  }
  std::string out = zem::text::expand_exponent(shortest);
  // Without a fractional part, 800 would read back as a TOML integer.
  if (out.find('.') == std::string::npos) out += ".0";
  return sign + out;
}

template <typename F>
std::string format_any(F value) {
  // NaN compares false with everything, so its sign has to come from signbit.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return plain_decimal(fmt::format("{}", value));
}

}  // namespace

namespace {

constexpr zem::text::EscapeTable kBasicStringEscapes(
    {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}, {'\b', "\\b"}, {'\f', "\\f"}},
    [](std::string& out, unsigned char c) { out += fmt::format("\\u{:04X}", c); }, true);

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  zem::text::append_escaped(out, text, kBasicStringEscapes);
  out += '"';
  return out;
}

std::string format_float(double value) { return format_any(value); }
// Formatting at float precision gives 0.1 for 0.1f, where widening to double first would give
// 0.10000000149011612.
std::string format_float(float value) { return format_any(value); }

}  // namespace zem_toml
