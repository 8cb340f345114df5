#include "vulkan_shaders.hpp"

#include "zem_base/embed.hpp"

namespace zem_render::vulkan {
namespace {

// shaders/builtin.wgsl and the bodies its variants put in place of the
// placeholders, built into the library.
ZEM_EMBED_FILE(builtin_wgsl, ZEM_RENDER_SHADERS "/builtin.wgsl")
ZEM_EMBED_FILE(ray_query_visibility_wgsl, ZEM_RENDER_SHADERS "/inserts/ray_query_visibility.wgsl")
ZEM_EMBED_FILE(volume_mask_wgsl, ZEM_RENDER_SHADERS "/inserts/volume_mask.wgsl")

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view builtin_shader_source() { return zem::embedded_text(builtin_wgsl()); }

std::string builtin_shader_text(const BuiltinVariant& variant) {
  std::string text(builtin_shader_source());
  if (variant.samples <= 1) replace_all(text, "texture_depth_multisampled_2d", "texture_depth_2d");
  if (variant.ray_query) {
    replace_all(text, "/* RAY_QUERY_ENABLE */", "enable wgpu_ray_query;");
    replace_all(text, "/* RAY_QUERY_TLAS */", "@group(0) @binding(2) var scene_tlas: acceleration_structure;");
    replace_all(text, "/* RAY_QUERY_BODY */ return 1.0;", zem::embedded_text(ray_query_visibility_wgsl()));
  } else {
    replace_all(text, "/* RAY_QUERY_ENABLE */", "");
    replace_all(text, "/* RAY_QUERY_TLAS */", "");
    replace_all(text, "/* RAY_QUERY_BODY */ return 1.0;", "return 1.0;");
  }
  replace_all(text, "/* VOLUME_MASK_DECL */", "@group(2) @binding(2) var volume_mask_texture: texture_2d<f32>;");
  replace_all(text, "/* VOLUME_MASK_BODY */ return 1.0;", zem::embedded_text(volume_mask_wgsl()));
  return text;
}

}  // namespace zem_render::vulkan
