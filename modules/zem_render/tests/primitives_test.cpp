/*
 * Checks the built-in shapes, first by general rules and then by exact values. One parameterised
 * test runs over each listed shape and compares its counts, normals, size and winding. Further
 * tests look at single vertices, where a wrong seam, pole or texture direction could still pass
 * those rules. The last test covers the colours of a deformed mesh, which must come out as one per
 * vertex.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "zem_render/mesh.hpp"
#include "zem_render/render_inputs.hpp"

namespace {

using zem_render::build_primitive_mesh;
using zem_render::MeshKind;

struct ShapeCase {
  MeshKind kind;
  std::size_t vertices;
  std::size_t indices;
  int zero_area;  // triangles that collapse to a point or line
};

class PrimitiveMesh : public testing::TestWithParam<ShapeCase> {};

TEST_P(PrimitiveMesh, CountsUnitNormalsOutwardWindingInsideUnitCube) {
  const ShapeCase c = GetParam();
  const auto mesh = build_primitive_mesh(c.kind);
  ASSERT_EQ(mesh.vertices.size(), c.vertices);
  ASSERT_EQ(mesh.indices.size(), c.indices);
  for (const auto& v : mesh.vertices) {
    EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(v.position[a]), 0.5f + 1e-6f);
  }
  int zero_area = 0;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
    // ASSERT, so a bad index stops the test before it is used to read the vertices below.
    ASSERT_LT(std::max({i0, i1, i2}), mesh.vertices.size());
    const auto& a = mesh.vertices[i0];
    const auto& b = mesh.vertices[i1];
    const auto& d = mesh.vertices[i2];
    const glm::vec3 face = glm::cross(b.position - a.position, d.position - a.position);
    // The cross product's length is twice the area. For a collapsed triangle its direction means
    // nothing, so the triangle is counted instead of tested.
    if (glm::length(face) < 1e-7f) {
      ++zero_area;
      continue;
    }
    // Counter-clockwise seen from outside: the face normal agrees with the
    // vertex normals of its corners.
    const glm::vec3 n = a.normal + b.normal + d.normal;
    EXPECT_GT(glm::dot(face, n), 0.0f) << "triangle " << t / 3;
  }
  EXPECT_EQ(zero_area, c.zero_area);
}

// The sphere's numbers fit 20 rings of 32 segments: 21 x 33 = 693 vertices, 20 x 32 x 6 = 3840
// indices, and 32 collapsed triangles at each pole make 64.
INSTANTIATE_TEST_SUITE_P(AllShapes, PrimitiveMesh,
                         testing::Values(ShapeCase{MeshKind::Cube, 24, 36, 0},
                                         ShapeCase{MeshKind::Sphere, 693, 3840, 64},
                                         ShapeCase{MeshKind::Plane, 4, 6, 0}, ShapeCase{MeshKind::Quad, 4, 6, 0},
                                         ShapeCase{MeshKind::Cylinder, 134, 384, 0},
                                         ShapeCase{MeshKind::Torus, 1029, 5760, 0},
                                         ShapeCase{MeshKind::Pyramid, 16, 18, 0}));

TEST(PrimitiveMesh, SpherePolesAndCylinderSeam) {
  const auto sphere = build_primitive_mesh(MeshKind::Sphere);
  // A row has 33 vertices, so 0 to 32 lie on the top pole and 660 to 692 on the bottom one.
  for (int c = 0; c <= 32; ++c) {
    EXPECT_NEAR(sphere.vertices[c].position.y, 0.5f, 1e-6f);
    EXPECT_NEAR(sphere.vertices[c].position.x, 0.0f, 1e-6f);
    EXPECT_EQ(sphere.vertices[c].uv.y, 0.0f);
    EXPECT_NEAR(sphere.vertices[20 * 33 + c].position.y, -0.5f, 1e-6f);
  }
  const auto cyl = build_primitive_mesh(MeshKind::Cylinder);
  // The seam is stored twice, with u = 0 and u = 1. With one shared vertex the last segment would
  // run the texture backwards to 0.
  EXPECT_NEAR(glm::length(cyl.vertices[0].position - cyl.vertices[64].position), 0.0f, 1e-6f);
  EXPECT_EQ(cyl.vertices[0].uv.x, 0.0f);
  EXPECT_EQ(cyl.vertices[64].uv.x, 1.0f);
}

TEST(PrimitiveMesh, QuadCornersAndTextureCoordinates) {
  const auto quad = build_primitive_mesh(MeshKind::Quad);
  EXPECT_EQ(quad.vertices[0].position, glm::vec3(-0.5f, -0.5f, 0.0f));
  // v grows downwards, so the lower left corner has v = 1.
  EXPECT_EQ(quad.vertices[0].uv, glm::vec2(0.0f, 1.0f));
  EXPECT_EQ(quad.vertices[2].position, glm::vec3(0.5f, 0.5f, 0.0f));
  EXPECT_EQ(quad.vertices[2].uv, glm::vec2(1.0f, 0.0f));
  EXPECT_EQ(quad.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(DeformedColors, ShortListIsFilledWithWhiteLongListCut) {
  zem_render::draw::DeformedMesh mesh;
  mesh.vertices.resize(3);
  mesh.colors = std::vector<glm::vec3>{{0.5f, 0.25f, 0.0f}};
  EXPECT_EQ(zem_render::draw::full_vertex_colors(mesh),
            (std::vector<glm::vec3>{{0.5f, 0.25f, 0.0f}, glm::vec3(1.0f), glm::vec3(1.0f)}));
  mesh.colors->resize(5, glm::vec3(0.0f));
  EXPECT_EQ(zem_render::draw::full_vertex_colors(mesh).size(), 3u);
}

}  // namespace
