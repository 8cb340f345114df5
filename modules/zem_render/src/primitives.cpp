// The seven built-in shapes. Every caller (drawing, picking, shadow
// meshes, grass, rigs) gets the same geometry, so the vertex order and
// texture coordinates are fixed.
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "zem_render/mesh.hpp"

namespace zem_render {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;

void push(MeshData& m, glm::vec3 p, glm::vec3 n, glm::vec2 uv) { m.vertices.push_back({p, n, uv}); }

void tri(MeshData& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  m.indices.insert(m.indices.end(), {a, b, c});
}

// Two triangles per cell of a grid of (rows + 1) x (cols + 1) vertices laid
// out row after row.
void grid_triangles(MeshData& m, std::uint32_t rows, std::uint32_t cols) {
  // A row has one vertex more than it has cells. With the sphere's 32 columns the stride is 33, so
  // row 1, column 0 gives d = 33 and triangles (33, 66, 34) and (34, 66, 67).
  const std::uint32_t stride = cols + 1;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint32_t d = r * stride + c;
      tri(m, d, d + stride, d + 1);
      tri(m, d + 1, d + stride, d + stride + 1);
    }
  }
}

MeshData cube() {
  MeshData m;
  // Rows are normal, u, v with u x v equal to the normal, which keeps the corners
  // counter-clockwise seen from outside. Swapping u and v would turn a face over.
  const glm::vec3 faces[6][3] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const auto& [n, u, v] : faces) {
    append_quad(m, (n - u - v) * 0.5f, (n + u - v) * 0.5f, (n + u + v) * 0.5f, (n - u + v) * 0.5f, n);
  }
  return m;
}

// Rows run from the top pole (v = 0) to the bottom one. Column 32 repeats the positions of column
// 0, up to rounding, with u = 1; without it the last strip would run the texture backwards. The
// pole rows collapse to a point, so cells there have one triangle without area. In all 21 x 33 =
// 693 vertices.
MeshData sphere() {
  constexpr std::uint32_t kBands = 20, kSegments = 32;
  MeshData m;
  for (std::uint32_t r = 0; r <= kBands; ++r) {
    const float v = static_cast<float>(r) / kBands;
    const float st = std::sin(v * kPi), ct = std::cos(v * kPi);
    for (std::uint32_t c = 0; c <= kSegments; ++c) {
      const float u = static_cast<float>(c) / kSegments;
      const float sp = std::sin(u * kTwoPi), cp = std::cos(u * kTwoPi);
      const glm::vec3 n{cp * st, ct, -sp * st};
      push(m, n * 0.5f, n, {u, v});
    }
  }
  grid_triangles(m, kBands, kSegments);
  return m;
}

// The side is 33 bottom and top pairs; each cap then adds a centre and 33 rim vertices of its own,
// because its normal differs from the side's. In all 66 + 2 x 34 = 134 vertices.
MeshData cylinder() {
  constexpr std::uint32_t kSegments = 32;
  MeshData m;
  for (std::uint32_t t = 0; t <= kSegments; ++t) {
    const float a = static_cast<float>(t) / kSegments;
    const float s = std::sin(a * kTwoPi), c = std::cos(a * kTwoPi);
    const glm::vec3 n{c, 0.0f, -s};
    push(m, {0.5f * c, -0.5f, -0.5f * s}, n, {a, 1.0f});
    push(m, {0.5f * c, 0.5f, -0.5f * s}, n, {a, 0.0f});
  }
  for (std::uint32_t t = 0; t < kSegments; ++t) {
    // Pair t starts at index 2t, bottom vertex first, top vertex second.
    const std::uint32_t b = 2 * t;
    tri(m, b, b + 2, b + 1);
    tri(m, b + 1, b + 2, b + 3);
  }
  for (const float y : {0.5f, -0.5f}) {
    const glm::vec3 n{0.0f, y > 0.0f ? 1.0f : -1.0f, 0.0f};
    const auto centre = static_cast<std::uint32_t>(m.vertices.size());
    push(m, {0.0f, y, 0.0f}, n, {0.5f, 0.5f});
    for (std::uint32_t t = 0; t <= kSegments; ++t) {
      const float a = static_cast<float>(t) / kSegments;
      const float s = std::sin(a * kTwoPi), c = std::cos(a * kTwoPi);
      push(m, {0.5f * c, y, -0.5f * s}, n, {0.5f * c + 0.5f, 0.5f + 0.5f * s});
    }
    for (std::uint32_t t = 0; t < kSegments; ++t) {
      const std::uint32_t rim = centre + 1 + t;
      // Rim angles grow counter-clockwise seen from above, so the bottom cap swaps its last two
      // corners to face down.
      if (y > 0.0f)
        tri(m, centre, rim, rim + 1);
      else
        tri(m, centre, rim + 1, rim);
    }
  }
  return m;
}

MeshData torus() {
  constexpr std::uint32_t kRing = 48, kTube = 20;
  // The radii add up to 0.5, the same reach from the centre as the sphere and cylinder; the hole
  // has radius 0.35 - 0.15 = 0.2.
  constexpr float kRingRadius = 0.35f, kTubeRadius = 0.15f;
  MeshData m;
  for (std::uint32_t i = 0; i <= kRing; ++i) {
    const float u = static_cast<float>(i) / kRing;
    const float sa = std::sin(u * kTwoPi), ca = std::cos(u * kTwoPi);
    for (std::uint32_t j = 0; j <= kTube; ++j) {
      const float v = static_cast<float>(j) / kTube;
      const float sb = std::sin(v * kTwoPi), cb = std::cos(v * kTwoPi);
      const float r = kRingRadius + kTubeRadius * cb;
      push(m, {r * ca, kTubeRadius * sb, -r * sa}, {ca * cb, sb, -sa * cb}, {u, v});
    }
  }
  grid_triangles(m, kRing, kTube);
  return m;
}

MeshData pyramid() {
  MeshData m;
  append_quad(m, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f},
              {0.0f, -1.0f, 0.0f});
  const glm::vec3 apex{0.0f, 0.5f, 0.0f};
  // The edges go counter-clockwise seen from above, which makes the cross product below point
  // outwards: the first edge gives (0, 0.5, 1) before normalizing.
  const glm::vec3 edges[4][2] = {{{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}},
                                 {{0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}},
                                 {{0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}},
                                 {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}}};
  for (const auto& [a, b] : edges) {
    const glm::vec3 n = glm::normalize(glm::cross(b - a, apex - a));
    const auto first = static_cast<std::uint32_t>(m.vertices.size());
    push(m, a, n, {0.0f, 1.0f});
    push(m, b, n, {1.0f, 1.0f});
    push(m, apex, n, {0.5f, 0.0f});
    tri(m, first, first + 1, first + 2);
  }
  return m;
}

}  // namespace

// Corners go counter-clockwise seen from the side n points to, starting at the one with texture
// coordinate (0, 1). Indices start at the current vertex count, so a quad can be added to a mesh
// that already has some. n is stored as given, not normalized.
void append_quad(MeshData& mesh, const glm::vec3& c0, const glm::vec3& c1, const glm::vec3& c2, const glm::vec3& c3,
                 const glm::vec3& n) {
  const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
  push(mesh, c0, n, {0.0f, 1.0f});
  push(mesh, c1, n, {1.0f, 1.0f});
  push(mesh, c2, n, {1.0f, 0.0f});
  push(mesh, c3, n, {0.0f, 0.0f});
  tri(mesh, first, first + 1, first + 2);
  tri(mesh, first, first + 2, first + 3);
}

MeshData build_primitive_mesh(MeshKind kind) {
  switch (kind) {
    case MeshKind::Cube:
      return cube();
    case MeshKind::Sphere:
      return sphere();
    case MeshKind::Plane: {
      MeshData m;
      append_quad(m, {-0.5f, 0.0f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.5f, 0.0f, -0.5f}, {-0.5f, 0.0f, -0.5f},
                  {0.0f, 1.0f, 0.0f});
      return m;
    }
    case MeshKind::Quad: {
      MeshData m;
      append_quad(m, {-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f},
                  {0.0f, 0.0f, 1.0f});
      return m;
    }
    case MeshKind::Cylinder:
      return cylinder();
    case MeshKind::Torus:
      return torus();
    case MeshKind::Pyramid:
      return pyramid();
  }
  // Reached only by a value outside the cases above.
  return cube();
}

}  // namespace zem_render
