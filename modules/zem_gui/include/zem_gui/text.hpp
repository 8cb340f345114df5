// Text at the GUI boundary. The GUI library keeps characters in 16 bits, so
// pictographs beyond the first plane (U+1F000 to U+1FAFF: 👥 📤 🖼 🔤 📄 …)
// travel inside it as private-use characters U+E000 to U+EAFF, drawn from
// glyphs the atlas bakes for them, and are turned back on the way out; any
// other character beyond the first plane shows as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zem_gui {

inline constexpr char32_t kPictographFirst = 0x1F000;
inline constexpr char32_t kPictographLast = 0x1FAFF;
inline constexpr char32_t kPictographPrivateFirst = 0xE000;
inline constexpr char32_t kPictographPrivateLast = kPictographPrivateFirst + (kPictographLast - kPictographFirst);

// One character into and out of the GUI's code space.
char32_t to_gui_char(char32_t c);
char32_t from_gui_char(char32_t c);

// UTF-8 text into and out of the GUI's code space; invalid bytes become
// U+FFFD on the way in.
std::string to_gui_text(std::string_view text);
std::string from_gui_text(std::string_view text);

}  // namespace zem_gui
