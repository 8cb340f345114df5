// The WGSL texts of the shadow volumes.
#include "zem_shadow/shaders.hpp"

#include "zem_base/embed.hpp"

namespace zem_shadow {
namespace {

// shaders/extrude.wgsl and shaders/volume.wgsl, built into the library.
ZEM_EMBED_FILE(extrude_file, ZEM_SHADOW_SHADERS "/extrude.wgsl")
ZEM_EMBED_FILE(volume_file, ZEM_SHADOW_SHADERS "/volume.wgsl")

}  // namespace

std::string_view extrude_wgsl() { return zem::embedded_text(extrude_file()); }
std::string_view volume_wgsl() { return zem::embedded_text(volume_file()); }

}  // namespace zem_shadow
