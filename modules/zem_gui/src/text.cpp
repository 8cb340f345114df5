#include "zem_gui/text.hpp"

#include <imgui.h>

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

// The GUI library decodes UTF-8 for its fonts in one function, and any
// character beyond its 16 bits comes out of it as U+FFFD. The linker sends
// the library's calls of that function here (see CMakeLists.txt), so every
// label, button, menu entry and tooltip reaches the fonts in the GUI's code
// space whichever call drew it, pictographs included.
//
// The redirect only reaches calls from other object files. Calls inside the
// library's own imgui.o are bound there and keep the plain decoder:
// ImTextStrFromUtf8, ImTextCountCharsFromUtf8, ImTextCountUtf8BytesFromChar
// and ImGuiIO::AddInputCharactersUTF8, which fill a text field's edit buffer
// and take typed text. That is why the text fields (widgets.cpp) and typed
// text (Context::text_input) map their text with to_gui_text themselves.
extern "C" int zem_gui_real_char_from_utf8(unsigned int* out, const char* text,
                                           const char* end) __asm__("__real__Z18ImTextCharFromUtf8PjPKcS1_");
extern "C" int zem_gui_char_from_utf8(unsigned int* out, const char* text,
                                      const char* end) __asm__("__wrap__Z18ImTextCharFromUtf8PjPKcS1_");

extern "C" int zem_gui_char_from_utf8(unsigned int* out, const char* text, const char* end) {
  const int used = zem_gui_real_char_from_utf8(out, text, end);
  if (used != 4 || *out != IM_UNICODE_CODEPOINT_INVALID) return used;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if ((s[0] & 0xF8) != 0xF0 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return used;
  const char32_t c = (static_cast<char32_t>(s[0] & 0x07) << 18) | (static_cast<char32_t>(s[1] & 0x3F) << 12) |
                     (static_cast<char32_t>(s[2] & 0x3F) << 6) | static_cast<char32_t>(s[3] & 0x3F);
  // Overlong forms and values past U+10FFFF stay U+FFFD.
  if (c >= 0x10000 && c <= 0x10FFFF) *out = to_gui_char(c);
  return used;
}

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
