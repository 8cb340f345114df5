// The renderer's built-in WGSL module: the text the program carries, with its
// six placeholders, and the variant a renderer compiles for its device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem_render::vulkan {

// Source name of the compiled module in errors and tools.
inline constexpr std::string_view kBuiltinModuleName = "zem builtin";

// The module text as carried, placeholders included.
std::string_view builtin_shader_source();

// What a device decides about the module's text.
struct BuiltinVariant {
  std::uint32_t samples = 1;  // 1: shore depth is a plain depth texture
  bool ray_query = false;     // ray-query shadows and the `scene_tlas` binding
};

// The module text with every placeholder substituted for the variant.
std::string builtin_shader_text(const BuiltinVariant& variant);

}  // namespace zem_render::vulkan
