/*
 * Writes floats and strings as JSON text onto the end of a caller's string. Both float widths
 * share one template, which has std::to_chars find the shortest round-trip digits, splits them
 * into bare digits and a decimal exponent, and lays those out again; the public functions differ
 * in the exponent range they keep plain. Strings go between quotes through a table of short
 * escapes, with a numeric form for the rest.
 */
#include "zem_json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "zem_base/text.hpp"

namespace zem_json {
namespace {

// Lays out the shortest digits of a finite value by the plain/exponent rule.
template <typename F>
void append_float(std::string& out, F v, int plain_low, int plain_high, int exponent_digits = 1) {
  if (std::signbit(v)) out.push_back('-');
  // Negative zero has its sign out already and becomes -0.0.
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // buf holds "d[.ddd]e±xx".
  const char* e_pos = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(res.ptr - buf)));
  char digits[32];
  int n = 0;
  for (const char* q = buf; q < e_pos; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exp = 0;
  const char* q = e_pos + 1;
  bool negative = *q == '-';
  // std::from_chars takes no leading plus, so the sign is stepped over here and applied
  // afterwards.
  if (*q == '+' || *q == '-') ++q;
  std::from_chars(q, res.ptr, exp);
  if (negative) exp = -exp;
  // 1500 arrives as digits 15 with exp 3 and is written 1500.0; 0.05 arrives as digit 5 with exp
  // -2 and is written 0.05.
  if (exp >= plain_low && exp <= plain_high) {
    if (exp >= 0) {
      for (int k = 0; k <= exp; ++k) out.push_back(k < n ? digits[k] : '0');
      out.push_back('.');
      if (n > exp + 1)
        out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
      else
        out.push_back('0');
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
  // With two exponent digits asked for, 1e-7 is written 1e-07, while 1e20 needs no padding and is
  // written 1e+20.
  if (er.ptr - ebuf < exponent_digits) out.append(static_cast<std::size_t>(exponent_digits - (er.ptr - ebuf)), '0');
  out.append(ebuf, er.ptr);
}

}  // namespace

void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

void append_f64(std::string& out, double v, FloatForm form) {
  if (form == FloatForm::Shortest) return append_f64(out, v);
  append_float(out, v, -4, 15, 2);
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

namespace {

void json_numeric_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

constexpr zem::text::EscapeTable kJsonEscapes(
    {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"}},
    json_numeric_escape, false);

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  zem::text::append_escaped(out, s, kJsonEscapes);
  out.push_back('"');
}

}  // namespace zem_json
