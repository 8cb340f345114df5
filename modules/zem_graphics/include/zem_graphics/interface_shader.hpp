// The interface shader's WGSL text (entry points vs_ui and fs_ui): textured,
// coloured triangles in points for the renderer's overlay and the editor's
// GUI renderer. Vertex: position (2 f32, points, origin top left), texture
// coordinate (2 f32), sRGB colour (RGBA8 unorm). Push block, vertex and
// fragment stages: screen size in points (2 f32), flags (u32: 1 gamma-encode,
// 2 premultiply), pad (u32). Group 0: binding 0 the texture, binding 1 the
// sampler.
#pragma once

#include <string_view>

namespace zem_graphics {

std::string_view interface_shader_source();

}  // namespace zem_graphics
