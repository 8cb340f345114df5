// The ray shaders' WGSL text.
#include "zem_radiance/pipeline.hpp"

#include "zem_base/embed.hpp"

namespace zem_radiance {

namespace {

// shaders/*.wgsl, built into the library.
ZEM_EMBED_FILE(raygen_wgsl, ZEM_RADIANCE_SHADERS "/raygen.wgsl")
ZEM_EMBED_FILE(miss_wgsl, ZEM_RADIANCE_SHADERS "/miss.wgsl")
ZEM_EMBED_FILE(closest_hit_wgsl, ZEM_RADIANCE_SHADERS "/closest_hit.wgsl")

}  // namespace

// The switch names every stage and has no default, so a compiler can warn when a stage is added
// without its text.
std::string_view ray_shader_source(RayStage stage) {
  switch (stage) {
    case RayStage::Raygen:
      return zem::embedded_text(raygen_wgsl());
    case RayStage::Miss:
      return zem::embedded_text(miss_wgsl());
    case RayStage::ClosestHit:
      return zem::embedded_text(closest_hit_wgsl());
  }
  // Reached only by a value outside the enum, such as a cast 3.
  return {};
}

}  // namespace zem_radiance
