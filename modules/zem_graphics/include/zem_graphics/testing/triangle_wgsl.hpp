// Test shader: a red triangle over the middle of the target, counter-
// clockwise, as one WGSL module with entry points "vs_main" and "fs_main".
#pragma once

namespace zem_graphics::testing {

inline const char* kTriangleWgsl = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-0.5, 0.5), vec2<f32>(0.5, 0.5), vec2<f32>(0.0, -0.5));
  return vec4<f32>(corners[index], 0.0, 1.0);
}

@fragment
fn fs_main() -> @location(0) vec4<f32> {
  return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}
)";

}  // namespace zem_graphics::testing
