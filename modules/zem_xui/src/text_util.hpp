// Unicode white space scanning over byte ranges of UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

#include "zem_base/text.hpp"

namespace zem_xui::text_util {

// Length of the white-space character at s[i] (before end), or 0.
inline std::size_t white_len(std::string_view s, std::size_t i, std::size_t end) {
  if (i >= end) return 0;
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  char32_t cp = 0;
  std::size_t n = zem::text::utf8_scalar(s, i, cp);
  if (n == 0 || i + n > end) return 0;
  return zem::text::is_white_space(cp) ? n : 0;
}

inline std::size_t skip_white(std::string_view s, std::size_t i, std::size_t end) {
  while (i < end) {
    std::size_t n = white_len(s, i, end);
    if (n == 0) break;
    i += n;
  }
  return i;
}

// End of [begin, end) with trailing white space removed.
inline std::size_t trim_end(std::string_view s, std::size_t begin, std::size_t end) {
  std::size_t last = begin;
  std::size_t i = begin;
  while (i < end) {
    std::size_t n = white_len(s, i, end);
    if (n > 0) {
      i += n;
    } else {
      ++i;
      last = i;
    }
  }
  return last;
}

inline std::string_view trim(std::string_view s) { return zem::text::trim_white_space(s); }

// Calls f for each white-space separated word.
template <typename F>
void for_each_word(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    i = skip_white(s, i, s.size());
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && white_len(s, j, s.size()) == 0) ++j;
    f(s.substr(i, j - i));
    i = j;
  }
}

}  // namespace zem_xui::text_util
