#include "unicode.hpp"

namespace zem_x::unicode {

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  char32_t c = 0;
  const std::size_t n = zem::text::utf8_scalar(s, pos, c);
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += n;
  return c;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  zem::text::for_each_scalar(text, [&](char32_t, std::size_t, std::size_t) { ++n; });
  return n;
}

std::string trim(std::string_view s) { return std::string(zem::text::trim_white_space(s)); }

}  // namespace zem_x::unicode
