#include "zem_resource/text.hpp"

#include <cstdint>

#include "zem_base/text.hpp"

namespace zem_resource::text {
namespace {

// Decodes one scalar at s[i]; returns its length, or 0 when invalid.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  char32_t v = 0;
  std::size_t n = zem::text::utf8_scalar(s, i, v);
  cp = static_cast<std::uint32_t>(v);
  return n;
}

// The length of the longest prefix of a sequence that could still become
// valid, so that one replacement character stands for it (as the WHATWG
// and Unicode recommend).
std::size_t invalid_run(std::string_view s, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead < 0xC2 || lead > 0xF4) return 1;
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  std::size_t n = 1;
  while (n < need && i + n < s.size()) {
    unsigned char next = static_cast<unsigned char>(s[i + n]);
    if ((next & 0xC0) != 0x80) break;
    if (n == 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) || (lead == 0xF0 && next < 0x90) ||
                   (lead == 0xF4 && next > 0x8F)))
      break;
    ++n;
  }
  return n;
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_run(s, i);
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  std::uint32_t cp;
  // Front: decode forward.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  // Back: step to the start of each trailing scalar.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t n = decode(s, start, cp);
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zem_resource::text
