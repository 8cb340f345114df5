#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/transform.hpp>

#include "zem_rigg/skin.hpp"

namespace {

using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigShape;
using zem_gamesys::rig::RigSphere;
using zem_rigg::BoundVolume;
using zem_rigg::MeshVertex;
using zem_rigg::VertexWeights;

BoundVolume sphere(float radius, glm::vec3 at = {}, float falloff = 0.5f, float influence = 1.0f) {
  BoundVolume b;
  b.volume.shape = RigSphere{radius};
  b.volume.falloff = falloff;
  b.volume.influence = influence;
  b.bind = glm::translate(at);
  return b;
}

float weight_at(const BoundVolume& b, glm::vec3 p) { return zem_rigg::rig_volume_weight(b, glm::inverse(b.bind), p); }

TEST(RigVolumeWeight, CoreFromCentreToFalloff) {
  struct Case {
    const char* what;
    BoundVolume volume;
    glm::vec3 point;
    float weight;
  };
  const Case cases[] = {
      {"on the surface", sphere(1.0f), {1, 0, 0}, 1.0f},
      {"at the centre", sphere(1.0f), {0, 0, 0}, 2.0f},
      {"half way in", sphere(1.0f), {0.5f, 0, 0}, 1.5f},
      {"at the falloff distance", sphere(1.0f, {}, 0.5f), {1.5f, 0, 0}, 0.0f},
      {"half the falloff: smoothstep 0.5", sphere(1.0f, {}, 0.5f), {1.25f, 0, 0}, 0.5f},
      {"falloff 0 counts as 0.0001", sphere(1.0f, {}, 0.0f), {1.001f, 0, 0}, 0.0f},
      {"influence above 1 counts as 1", sphere(1.0f, {}, 0.5f, 3.0f), {1, 0, 0}, 1.0f},
      {"influence below 0 counts as 0", sphere(1.0f, {}, 0.5f, -1.0f), {0, 0, 0}, 0.0f},
      {"a scaled bind measures in model units",
       [] {
         auto b = sphere(1.0f);
         b.bind = glm::scale(glm::vec3(2.0f));
         return b;
       }(),
       {2, 0, 0},
       1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(weight_at(c.volume, c.point), c.weight, 1e-5f) << c.what;

  // A box's depth is measured against half its smallest edge.
  BoundVolume box;
  box.volume.shape = RigBox{{4.0f, 1.0f, 4.0f}};
  EXPECT_NEAR(weight_at(box, {0, 0, 0}), 2.0f, 1e-5f);
  EXPECT_NEAR(weight_at(box, {0, 0.25f, 0}), 1.5f, 1e-5f);
}

TEST(VertexWeights, KeepsFourStrongestRenormalised) {
  // Five spheres around the origin, each a little further away.
  std::vector<BoundVolume> volumes;
  for (int i = 0; i < 5; ++i) volumes.push_back(sphere(0.5f, {1.0f + 0.1f * static_cast<float>(4 - i), 0, 0}, 1.0f));
  std::vector<glm::mat4> inv;
  for (auto& v : volumes) inv.push_back(glm::inverse(v.bind));
  const VertexWeights w = zem_rigg::vertex_weights({0, 0, 0}, volumes, inv);
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.slots[static_cast<std::size_t>(i)].volume, 4 - i);
    sum += w.slots[static_cast<std::size_t>(i)].weight;
    if (i > 0) {
      EXPECT_GE(w.slots[static_cast<std::size_t>(i - 1)].weight, w.slots[static_cast<std::size_t>(i)].weight);
    }
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(VertexWeights, FarVertexBindsFullyToNearestSurface) {
  // The large sphere's surface is nearer although its centre is further.
  std::vector<BoundVolume> volumes{sphere(0.1f, {5, 0, 0}, 0.1f), sphere(6.0f, {9, 0, 0}, 0.1f, 0.0f)};
  std::vector<glm::mat4> inv{glm::inverse(volumes[0].bind), glm::inverse(volumes[1].bind)};
  const VertexWeights w = zem_rigg::vertex_weights({0, 0, 0}, volumes, inv);
  EXPECT_EQ(w.slots[0].volume, 1);
  EXPECT_EQ(w.slots[0].weight, 1.0f);
  EXPECT_EQ(w.slots[1].weight, 0.0f);
}

TEST(BindWeights, SharedPositionsShareWeightsAndNoVolumesGiveZero) {
  std::vector<MeshVertex> vertices(3);
  vertices[0].position = {0.3f, 0, 0};
  vertices[1].position = {0.30000001f, 0, 0};  // the same point across a seam
  vertices[2].position = {0.8f, 0, 0};
  std::vector<BoundVolume> volumes{sphere(0.2f, {}, 1.0f), sphere(0.2f, {1, 0, 0}, 1.0f)};
  const auto w = zem_rigg::bind_weights(vertices, volumes);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], w[1]);
  EXPECT_EQ(w[2].slots[0].volume, 1);
  const auto none = zem_rigg::bind_weights(vertices, {});
  for (const auto& v : none) EXPECT_EQ(v, VertexWeights{});
}

// A vertex bound half and half to two volumes at one place.
MeshVertex skin_half(const glm::mat4& a, const glm::mat4& b, glm::vec3 p, bool preserve) {
  MeshVertex v;
  v.position = p;
  v.normal = {1, 0, 0};
  VertexWeights w;
  w.slots[0] = {0, 0.5f};
  w.slots[1] = {1, 0.5f};
  const zem_rigg::VolumeSkin skins[] = {zem_rigg::volume_skin_from_matrix(a), zem_rigg::volume_skin_from_matrix(b)};
  return zem_rigg::skin_vertices(std::span(&v, 1), std::span(&w, 1), skins, preserve).front();
}

TEST(SkinVertices, DualQuaternionKeepsDistanceWhereLinearShrinks) {
  const glm::mat4 turned = glm::rotate(glm::half_pi<float>(), glm::vec3(0, 0, 1));
  const MeshVertex dq = skin_half(glm::mat4(1.0f), turned, {1, 0, 0}, true);
  EXPECT_NEAR(dq.position.x, std::cos(glm::quarter_pi<float>()), 1e-5f);
  EXPECT_NEAR(dq.position.y, std::sin(glm::quarter_pi<float>()), 1e-5f);
  EXPECT_NEAR(glm::length(dq.normal), 1.0f, 1e-5f);
  const MeshVertex lin = skin_half(glm::mat4(1.0f), turned, {1, 0, 0}, false);
  EXPECT_NEAR(glm::length(lin.position), 0.70710677f, 1e-5f);
}

TEST(SkinVertices, OppositeTurnsBlendTheShortWay) {
  const float a = glm::radians(170.0f);
  const MeshVertex v =
      skin_half(glm::rotate(a, glm::vec3(0, 0, 1)), glm::rotate(-a, glm::vec3(0, 0, 1)), {1, 0, 0}, true);
  EXPECT_NEAR(v.position.x, -1.0f, 1e-4f);
  EXPECT_NEAR(v.position.y, 0.0f, 1e-4f);
}

TEST(SkinVertices, ScaleResidualRestoresTheMatrix) {
  const glm::mat4 m =
      glm::translate(glm::vec3(1, 2, 3)) * glm::rotate(0.7f, glm::vec3(0, 1, 0)) * glm::scale(glm::vec3(2.0f));
  MeshVertex v;
  v.position = {0.5f, -0.25f, 1.0f};
  v.normal = {0, 1, 0};
  VertexWeights w;
  w.slots[0] = {0, 1.0f};
  const auto skin = zem_rigg::volume_skin_from_matrix(m);
  EXPECT_TRUE(skin.scaled);
  const auto out = zem_rigg::skin_vertices(std::span(&v, 1), std::span(&w, 1), std::span(&skin, 1), true).front();
  const glm::vec3 expected(m * glm::vec4(v.position, 1.0f));
  EXPECT_NEAR(glm::distance(out.position, expected), 0.0f, 1e-5f);
}

TEST(SkinVertices, UnweightedVertexStaysAndUvIsKept) {
  MeshVertex v;
  v.position = {1, 2, 3};
  v.normal = {0, 0, 2};
  v.uv = {0.25f, 0.75f};
  const VertexWeights w;
  const auto skin = zem_rigg::volume_skin_from_matrix(glm::translate(glm::vec3(5.0f)));
  for (bool preserve : {false, true}) {
    const auto out = zem_rigg::skin_vertices(std::span(&v, 1), std::span(&w, 1), std::span(&skin, 1), preserve).front();
    EXPECT_EQ(out.position, v.position);
    EXPECT_EQ(out.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(out.uv, v.uv);
  }
}

TEST(WeightColors, PaletteAndHighlight) {
  VertexWeights w;
  w.slots[0] = {9, 0.75f};  // palette 1
  w.slots[1] = {0, 0.25f};
  const VertexWeights empty;
  const std::vector<VertexWeights> list{w, empty};
  const auto palette = zem_rigg::weight_colors(list, std::nullopt);
  EXPECT_NEAR(palette[0].r, 0.75f * 0.98f + 0.25f * 0.36f, 1e-6f);
  EXPECT_NEAR(palette[0].g, 0.75f * 0.66f + 0.25f * 0.86f, 1e-6f);
  EXPECT_EQ(palette[1], glm::vec3(0.0f));
  const auto hot = zem_rigg::weight_colors(list, std::size_t{9});
  const float h = std::pow(0.75f, 0.8f);
  EXPECT_NEAR(hot[0].r, h * 1.0f + (1 - h) * 0.16f, 1e-6f);
  EXPECT_NEAR(hot[1].b, 0.32f, 1e-6f);
}

}  // namespace
