// The interface font's file, built into the library.
#include "font_data.hpp"

#include "zem_base/embed.hpp"

namespace zem_xui {

ZEM_EMBED_FILE(embedded_font, ZEM_XUI_FONT_FILE)

}  // namespace zem_xui
