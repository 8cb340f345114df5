// Geometry shared by the shadow-volume GPU checks and benchmark: a split
// unit cube, a depth-prepass shader, and the screen-space polygons a
// shadow is compared against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace zem_shadow::testing {

// The unit cube with 4 vertices per face (24 in all), counter-clockwise
// from outside, as vec4 positions.
inline void split_cube(std::vector<glm::vec4>& vertices, std::vector<std::uint32_t>& indices) {
  const float f[6][4][3] = {
      {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}, {{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}},
      {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}, {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    for (auto& v : f[i]) vertices.emplace_back(v[0] * 0.5f, v[1] * 0.5f, v[2] * 0.5f, 1.0f);
    const auto b = static_cast<std::uint32_t>(vertices.size() - 4);
    indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
}

// Depth of vec4 positions under the pushed view projection; writes "lit".
inline constexpr const char* kPrepassWgsl = R"wgsl(
struct Push {
  view_proj: mat4x4<f32>,
  color: vec4<f32>,
}
var<push_constant> pc: Push;

@vertex
fn vs_main(@location(0) p: vec4<f32>) -> @builtin(position) vec4<f32> {
  return pc.view_proj * vec4<f32>(p.xyz, 1.0);
}

@fragment
fn fs_main() -> @location(0) vec4<f32> {
  return vec4<f32>(1.0, 1.0, 1.0, 1.0);
}
)wgsl";

// Convex hull of 2D points, counter-clockwise in screen space (y down).
inline std::vector<glm::vec2> hull(std::vector<glm::vec2> p) {
  std::sort(p.begin(), p.end(), [](auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](glm::vec2 o, glm::vec2 a, glm::vec2 b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<glm::vec2> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

// How far inside the convex polygon a point lies (negative outside).
inline float inside_margin(const std::vector<glm::vec2>& poly, glm::vec2 q) {
  float m = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const glm::vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
    const glm::vec2 e = glm::normalize(b - a);
    m = std::min(m, e.x * (q.y - a.y) - e.y * (q.x - a.x));
  }
  return m;
}

}  // namespace zem_shadow::testing
