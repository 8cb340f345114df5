// A two-bone arm (upper arm and forearm capsules along +X) inside a capped
// tube, bent 90 degrees at the elbow.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "rig_fixture.hpp"
#include "zem_rigg/skin.hpp"

namespace {

using namespace rig_test;
using zem_rigg::MeshVertex;

// The capsules get this radius plus 0.01, so they reach just outside the tube wall.
constexpr float kRadius = 0.15f;
// 41 rings leave 40 spans of 2 / 40 = 0.05, which puts rings exactly at x = 0.5 and x = 1.5, the
// limits the bend test compares against.
constexpr int kRings = 41;     // along x = 0 .. 2
constexpr int kSegments = 24;  // around the axis

// Gives all three corners the face normal, so the shading is flat and corners are not shared. The
// order a, b, c must run counter-clockwise seen from outside, since both the normal and the sign
// of enclosed_volume depend on it. The corners must not be collinear: a zero cross product cannot
// be normalised.
void add_triangle(std::vector<MeshVertex>& out, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
  for (const glm::vec3& p : {a, b, c}) out.push_back({p, n, {0, 0}});
}

// A closed tube along +X, outward-facing triangles, one vertex per use.
std::vector<MeshVertex> capped_tube() {
  // The modulo sends j = kSegments back to angle 0, so the last segment ends on bit-identical
  // points of the first and the tube has no seam gap from rounding.
  auto ring = [](int i, int j) {
    const float x = 2.0f * static_cast<float>(i) / (kRings - 1);
    const float a = glm::two_pi<float>() * static_cast<float>(j % kSegments) / kSegments;
    return glm::vec3(x, kRadius * std::cos(a), kRadius * std::sin(a));
  };
  std::vector<MeshVertex> out;
  // Two triangles per wall quad give 40 * 24 * 6 = 5760 vertices.
  for (int i = 0; i + 1 < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      add_triangle(out, ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
      add_triangle(out, ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
    }
  // The caps add 2 * 24 * 3 = 144 vertices. The start cap takes j + 1 before j so that its normal
  // points to -X, while the end cap keeps the rising order and points to +X.
  for (int j = 0; j < kSegments; ++j) {
    add_triangle(out, {0, 0, 0}, ring(0, j + 1), ring(0, j));
    add_triangle(out, {2, 0, 0}, ring(kRings - 1, j), ring(kRings - 1, j + 1));
  }
  return out;
}

// Sums the signed tetrahedra between the origin and each triangle; a dot (b x c) is six times one
// such volume. Parts outside the mesh cancel only when the surface is closed and wound
// consistently, which skinning keeps because it moves vertices without reordering them. The sum is
// in double because many small terms of both signs are added.
float enclosed_volume(const std::vector<MeshVertex>& v) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    sum +=
        glm::dot(glm::dvec3(v[i].position), glm::cross(glm::dvec3(v[i + 1].position), glm::dvec3(v[i + 2].position)));
  return static_cast<float>(sum / 6.0);
}

// The arm with its weights fixed at the rest pose. The constructor binds once; afterwards only the
// entity transforms change, and skin() reuses the stored bound volumes and weights.
struct Arm : RigWorld {
  Entity rig_entity, upper, fore;
  std::vector<MeshVertex> mesh = capped_tube();
  std::vector<zem_rigg::BoundVolume> bound;
  std::vector<zem_rigg::VertexWeights> weights;

  Arm() {
    // The rig stands one unit up, so rig space and world space differ and mixing them up shows in
    // the results.
    rig_entity = rig(at(0.0f, 1.0f, 0.0f));
    // Capsules lie along local Y: a quarter turn about -Z puts them along +X.
    Transform along_x = at(0.5f, 0, 0);
    along_x.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, -1));
    const RigCapsule capsule{kRadius + 0.01f, 0.8f};
    upper = zem_rigg::spawn_rig_volume(world, rig_entity, "Upper", capsule, along_x);
    // One unit along the upper arm: x = 1.5 in rig space.
    fore = zem_rigg::spawn_rig_volume(world, upper, "Fore", capsule, at(0, 1.0f, 0));
    // The falloff has to be in place before the weights are computed below, because skin() never
    // recomputes them.
    for (Entity e : {upper, fore}) world.get_mut<RigVolume>(e)->falloff = 0.3f;
    zem_rigg::bind_rig_volumes(world, rig_entity);
    // The order here must match the list in skin(), as the bound volumes and weights are built
    // from it.
    const std::vector<Entity> volumes{upper, fore};
    bound = zem_rigg::bound_volumes(world, volumes);
    weights = zem_rigg::bind_weights(mesh, bound);
  }
  // Propagates first so that Transform edits made since the last call reach the world matrices.
  // The vertices come back in rig space, like the input mesh.
  std::vector<MeshVertex> skin(bool preserve) {
    zem_scene::propagate_transforms(world);
    const std::vector<Entity> volumes{upper, fore};
    return zem_rigg::skin_vertices(mesh, weights, zem_rigg::current_volume_skins(world, rig_entity, volumes, bound),
                                   preserve);
  }
  // Turns the forearm by 90 degrees about +Z at the elbow (rig x = 1).
  glm::mat4 bend() {
    // Read from the right: move the elbow to the origin, turn, move back. The point (1.5, 0, 0)
    // becomes (0.5, 0, 0), then (0, 0.5, 0), then (1, 0.5, 0).
    const glm::mat4 about_elbow = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) *
                                  glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1)) *
                                  glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0));
    zem_scene::propagate_transforms(world);
    const glm::mat4 g_rig = world.get<zem_scene::GlobalTransform>(rig_entity)->matrix;
    const glm::mat4 g_fore = world.get<zem_scene::GlobalTransform>(fore)->matrix;
    // The turn is given in rig space, so the forearm is taken there with the inverse rig matrix,
    // turned and brought back. Its centre goes from world (1.5, 1, 0) to (1, 1.5, 0); without the
    // change of space it would swing about world (1, 0, 0), one unit below the elbow.
    zem_scene::set_world_transform(world, fore, g_rig * about_elbow * glm::inverse(g_rig) * g_fore);
    return about_elbow;
  }
};

TEST(TwoBoneArm, RestPoseGivesTheRestMesh) {
  Arm arm;
  EXPECT_NEAR(glm::distance(world_position(arm.world, arm.fore), glm::vec3(1.5f, 1.0f, 0.0f)), 0.0f, 1e-5f);
  for (bool preserve : {false, true}) {
    const auto out = arm.skin(preserve);
    ASSERT_EQ(out.size(), arm.mesh.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(glm::distance(out[i].position, arm.mesh[i].position), 0.0f, 1e-5f) << i << " preserve " << preserve;
      ASSERT_NEAR(glm::distance(out[i].normal, arm.mesh[i].normal), 0.0f, 1e-5f) << i;
    }
  }
}

TEST(TwoBoneArm, BentElbowTurnsTheForearmAndDualQuaternionsKeepTheVolume) {
  Arm arm;
  const float rest_volume = enclosed_volume(arm.mesh);
  const glm::mat4 turn = arm.bend();
  const auto linear = arm.skin(false);
  const auto dq = arm.skin(true);
  std::size_t forearm_only = 0, upper_only = 0;
  for (std::size_t i = 0; i < arm.mesh.size(); ++i) {
    const glm::vec3 p = arm.mesh[i].position;
    // Vertices between x = 0.5 and 1.5 may blend both bones and have no simple expected place, so
    // they are covered only by the volume comparison.
    if (p.x >= 1.5f) {  // beyond the upper arm's falloff
      ++forearm_only;
      const glm::vec3 expected(turn * glm::vec4(p, 1.0f));
      ASSERT_NEAR(glm::distance(linear[i].position, expected), 0.0f, 1e-4f) << i;
      ASSERT_NEAR(glm::distance(dq[i].position, expected), 0.0f, 1e-4f) << i;
      // The turn is a pure rotation, so its upper 3x3 part carries normals without an inverse
      // transpose.
      ASSERT_NEAR(glm::distance(dq[i].normal, glm::mat3(turn) * arm.mesh[i].normal), 0.0f, 1e-4f) << i;
    } else if (p.x <= 0.5f) {
      ++upper_only;
      ASSERT_NEAR(glm::distance(linear[i].position, p), 0.0f, 1e-5f) << i;
      ASSERT_NEAR(glm::distance(dq[i].position, p), 0.0f, 1e-5f) << i;
    }
  }
  // These counts keep the loop from passing without having compared anything. The ten wall spans
  // beyond x = 1.5 alone supply 1440 vertices.
  EXPECT_GT(forearm_only, 100u);
  EXPECT_GT(upper_only, 100u);

  const float linear_volume = enclosed_volume(linear);
  const float dq_volume = enclosed_volume(dq);
  const float linear_loss = std::abs(linear_volume - rest_volume) / rest_volume;
  const float dq_loss = std::abs(dq_volume - rest_volume) / rest_volume;
  RecordProperty("rest_volume", std::to_string(rest_volume));
  RecordProperty("linear_volume_change", std::to_string(linear_loss));
  RecordProperty("dual_quaternion_volume_change", std::to_string(dq_loss));
  std::printf("arm volume: rest %.6f, linear %.6f (%.2f%%), dual quaternion %.6f (%.2f%%)\n", rest_volume,
              linear_volume, 100.0 * linear_loss, dq_volume, 100.0 * dq_loss);
  // Only the order of the two losses is asserted; their sizes are recorded and printed for
  // reading.
  EXPECT_LT(dq_loss, linear_loss);
}

}  // namespace
