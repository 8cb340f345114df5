#include "zem_gui/text.hpp"

#include "zem_base/text.hpp"

namespace zem_gui {
namespace {

template <typename Map>
std::string map_text(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  zem::text::for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) { zem::text::append_utf8(out, map(c)); });
  return out;
}

}  // namespace

char32_t to_gui_char(char32_t c) {
  if (c >= kPictographFirst && c <= kPictographLast) return kPictographPrivateFirst + (c - kPictographFirst);
  return c > 0xFFFF ? char32_t{0xFFFD} : c;
}

char32_t from_gui_char(char32_t c) {
  if (c >= kPictographPrivateFirst && c <= kPictographPrivateLast)
    return kPictographFirst + (c - kPictographPrivateFirst);
  return c;
}

std::string to_gui_text(std::string_view text) {
  // Plain ASCII, the common case, needs no mapping.
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return std::string(text);
  return map_text(text, to_gui_char);
}

std::string from_gui_text(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return std::string(text);
  return map_text(text, from_gui_char);
}

}  // namespace zem_gui
