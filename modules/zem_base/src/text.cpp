#include "zem_base/text.hpp"

#include <charconv>

namespace zem::text {

std::size_t utf8_scalar(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; v = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; v = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; v = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && v < 0x10000) || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return n;
}

std::string expand_exponent(std::string_view s) {
  std::size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(s);
  std::string_view exp_text = s.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::string_view mantissa = s.substr(0, e);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.remove_prefix(1);
  std::size_t point = mantissa.find('.');
  std::string digits(mantissa);
  int int_len = static_cast<int>(mantissa.size());
  if (point != std::string_view::npos) {
    digits.erase(point, 1);
    int_len = static_cast<int>(point);
  }
  int new_point = int_len + exponent;
  std::string out;
  if (new_point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-new_point), '0') + digits;
  } else if (new_point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(new_point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(new_point)) + "." + digits.substr(static_cast<std::size_t>(new_point));
  }
  return negative ? "-" + out : out;
}

}  // namespace zem::text
