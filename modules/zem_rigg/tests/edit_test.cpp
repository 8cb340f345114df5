/*
 * Checks the two editing operations on rig volumes, dragging and mirroring. The drag tests start
 * from a bound chain under a turned and scaled rig, pass targets in world space and measure bones
 * in rig space, so a mix-up of the two spaces shows. The mirror test goes from left to right and
 * back and expects to arrive where it began.
 */
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "rig_fixture.hpp"

namespace {

using namespace rig_test;

// Shoulder, elbow and hand form a chain, while the loose volume hangs directly from the rig. Both
// bones are 0.5 long in rig space and 0.75 in the world, because of the scale of 1.5.
struct Chain : RigWorld {
  Entity rig_entity, shoulder, elbow, hand, loose;
  Chain() {
    Transform place = at(1, 2, 3);
    place.rotation = glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 1, 0)));
    place.scale = glm::vec3(1.5f);
    rig_entity = rig(place);
    shoulder = zem_rigg::spawn_rig_volume(world, rig_entity, "Shoulder", RigSphere{0.1f}, at(0, 1, 0));
    elbow = zem_rigg::spawn_rig_volume(world, shoulder, "Elbow", RigSphere{0.1f}, at(0.5f, 0, 0));
    Transform turned = at(0.4f, -0.3f, 0);
    turned.rotation = glm::angleAxis(0.8f, glm::vec3(0, 0, 1));
    hand = zem_rigg::spawn_rig_volume(world, elbow, "Hand", RigSphere{0.1f}, turned);
    loose = zem_rigg::spawn_rig_volume(world, rig_entity, "Loose", RigSphere{0.1f}, at(2, 0, 0));
    // Stores the rest matrices, which the drag onto the parent needs.
    zem_rigg::bind_rig_volumes(world, rig_entity);
  }
  // Takes a world position back through the inverse rig matrix, so that lengths are free of the
  // rig's scale and turn. It relies on the world matrices being current.
  glm::vec3 in_rig(Entity e) {
    const glm::mat4 g_rig = world.get<zem_scene::GlobalTransform>(rig_entity)->matrix;
    return glm::vec3(glm::inverse(g_rig) * glm::vec4(world_position(world, e), 1.0f));
  }
};

TEST(DragRigVolume, KeepsEveryBoneLength) {
  Chain c;
  const float upper = glm::distance(c.in_rig(c.shoulder), c.in_rig(c.elbow));
  const float lower = glm::distance(c.in_rig(c.elbow), c.in_rig(c.hand));
  const glm::quat hand_rotation = c.world.get<Transform>(c.hand)->rotation;
  // The first target is far beyond the reach of the two bones, so the joints above have to follow
  // the hand. Each drag starts from the result of the one before, yet the lengths are compared
  // with those measured at the start, so slow drift would be caught too.
  const glm::vec3 targets[] = {{8, -3, 2}, {1.2f, 2.9f, 3.1f}, {0, 0, 0}};
  for (const glm::vec3& target : targets) {
    zem_rigg::drag_rig_volume(c.world, c.rig_entity, c.hand, target);
    EXPECT_NEAR(glm::distance(world_position(c.world, c.hand), target), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::distance(c.in_rig(c.shoulder), c.in_rig(c.elbow)), upper, 1e-5f);
    EXPECT_NEAR(glm::distance(c.in_rig(c.elbow), c.in_rig(c.hand)), lower, 1e-5f);
  }
  // Compared exactly: dragging moves the hand but must leave its local rotation untouched.
  EXPECT_EQ(c.world.get<Transform>(c.hand)->rotation, hand_rotation);
}

TEST(DragRigVolume, FreeVolumeGoesExactlyToTheTarget) {
  Chain c;
  const glm::vec3 shoulder_before = world_position(c.world, c.shoulder);
  zem_rigg::drag_rig_volume(c.world, c.rig_entity, c.loose, {5, 5, 5});
  EXPECT_NEAR(glm::distance(world_position(c.world, c.loose), glm::vec3(5, 5, 5)), 0.0f, 1e-5f);
  // The loose volume has no parent volume to pull along, so the other chain must not move at all,
  // not even by rounding.
  EXPECT_EQ(world_position(c.world, c.shoulder), shoulder_before);
}

TEST(DragRigVolume, OntoItsParentUsesTheRestBone) {
  Chain c;
  const glm::vec3 elbow_rig = c.in_rig(c.elbow);
  // With the hand on top of the elbow there is no direction between them to keep the length along.
  // The offset from elbow to hand at rest stands in for it: the elbow backs off by that vector and
  // the hand takes the elbow's old place.
  const glm::vec3 bone = glm::vec3(c.world.get<RigVolume>(c.hand)->rest.value()[3]) -
                         glm::vec3(c.world.get<RigVolume>(c.elbow)->rest.value()[3]);
  zem_rigg::drag_rig_volume(c.world, c.rig_entity, c.hand, world_position(c.world, c.elbow));
  EXPECT_NEAR(glm::distance(c.in_rig(c.hand), elbow_rig), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(c.in_rig(c.elbow), elbow_rig - bone), 0.0f, 1e-5f);
}

TEST(MirrorRigVolume, ReflectsAcrossTheRigAndBack) {
  RigWorld w;
  Transform place = at(4, 0, 0);
  // The turned and shifted rig makes sure that the mirror plane is the rig's own x = 0 and not the
  // world's.
  place.rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  const Entity rig = w.rig(place);
  Transform left_place = at(-0.3f, 1.2f, 0.1f);
  left_place.rotation = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 3)));
  const Entity left = zem_rigg::spawn_rig_volume(w.world, rig, "L_Hand", RigCapsule{0.2f, 0.5f}, left_place);
  const Entity right = zem_rigg::spawn_rig_volume(w.world, rig, "R_Hand", RigSphere{0.1f}, {});
  const Entity lower = zem_rigg::spawn_rig_volume(w.world, rig, "l_Foot", RigSphere{0.1f}, {});
  w.world.get_mut<RigVolume>(left)->falloff = 0.42f;
  // The matrix read next is only as fresh as the last propagation.
  zem_scene::propagate_transforms(w.world);
  const glm::mat4 before = w.world.get<zem_scene::GlobalTransform>(left)->matrix;

  EXPECT_EQ(zem_rigg::mirror_rig_volume(w.world, rig, left), right);
  zem_scene::propagate_transforms(w.world);
  const Transform& mirrored = *w.world.get<Transform>(right);
  // Only x changes sign, from -0.3 to 0.3. The scale stays at 1, whereas a bare reflection matrix
  // would have a negative determinant and could not be split into a rotation and a positive scale.
  EXPECT_NEAR(glm::distance(mirrored.translation, glm::vec3(0.3f, 1.2f, 0.1f)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(mirrored.scale, glm::vec3(1.0f)), 0.0f, 1e-5f);  // still a proper rotation
  EXPECT_EQ(w.world.get<RigVolume>(right)->shape, w.world.get<RigVolume>(left)->shape);
  EXPECT_EQ(w.world.get<RigVolume>(right)->falloff, 0.42f);

  // Spoils the source first, so that the way back has to restore it from the right side. Two
  // reflections cancel, hence the comparison with the matrix taken at the start.
  w.world.get_mut<Transform>(left)->translation = {9, 9, 9};
  EXPECT_EQ(zem_rigg::mirror_rig_volume(w.world, rig, right), left);
  zem_scene::propagate_transforms(w.world);
  const glm::mat4 after = w.world.get<zem_scene::GlobalTransform>(left)->matrix;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(glm::distance(glm::vec4(after[c]), glm::vec4(before[c])), 0.0f, 1e-5f);

  // The side prefix is case-sensitive: "l_Foot" has no counterpart to mirror onto, and the result
  // is empty.
  EXPECT_FALSE(zem_rigg::mirror_rig_volume(w.world, rig, lower));
}

}  // namespace
