#include "zem_graphics/interface_shader.hpp"

#include "zem_base/embed.hpp"

namespace zem_graphics {
namespace {

// shaders/ui.wgsl, built into the library.
ZEM_EMBED_FILE(ui_wgsl, ZEM_GRAPHICS_UI_SHADER)

}  // namespace

std::string_view interface_shader_source() { return zem::embedded_text(ui_wgsl()); }

}  // namespace zem_graphics
