// The interface font's file, built into the library.
#include "font_data.hpp"

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "zem_xui_font_begin:\n"
    ".incbin \"" ZEM_XUI_FONT_FILE "\"\n"
    "zem_xui_font_end:\n"
    ".previous\n");

extern "C" const unsigned char zem_xui_font_begin[] __asm__("zem_xui_font_begin");
extern "C" const unsigned char zem_xui_font_end[] __asm__("zem_xui_font_end");

namespace zem_xui {

std::span<const unsigned char> embedded_font() {
  return {zem_xui_font_begin, static_cast<std::size_t>(zem_xui_font_end - zem_xui_font_begin)};
}

}  // namespace zem_xui
