// The mesh form shared by the built-in primitives, OBJ files, imported
// models and deformed meshes: flat lists of 32-byte vertices and u32
// indices, three per triangle, counter-clockwise seen from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "zem_gamesys/components.hpp"

namespace zem_render {

// The built-in shape of a Model: Cube 0, Sphere 1, Plane 2, Quad 3,
// Cylinder 4, Torus 5, Pyramid 6.
using MeshKind = zem_gamesys::MeshKind;

inline constexpr MeshKind kMeshKinds[] = {MeshKind::Cube,     MeshKind::Sphere, MeshKind::Plane,  MeshKind::Quad,
                                          MeshKind::Cylinder, MeshKind::Torus,  MeshKind::Pyramid};

// The mesh shaders' vertex input: position, normal, texture coordinate
// (v = 0 at the top of the texture).
struct MeshVertex {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
  glm::vec2 uv{0.0f};
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};
static_assert(sizeof(MeshVertex) == 32);
static_assert(offsetof(MeshVertex, position) == 0);
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, uv) == 24);

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  friend bool operator==(const MeshData&, const MeshData&) = default;
};

// One drawable index range of a mesh, drawn with material `slot`.
struct MeshPart {
  std::uint64_t slot = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const MeshPart&, const MeshPart&) = default;
};

// The shape centred on the origin inside the cube -0.5 .. 0.5, rebuilt on
// every call: callers that need it often keep their own copy.
MeshData build_primitive_mesh(MeshKind kind);

// Four vertices at c0..c3 with normal n and uv (0,1) (1,1) (1,0) (0,0), and
// the triangles (0, 1, 2) and (0, 2, 3) after the mesh's last vertex.
void append_quad(MeshData& mesh, const glm::vec3& c0, const glm::vec3& c1, const glm::vec3& c2, const glm::vec3& c3,
                 const glm::vec3& n);

}  // namespace zem_render
