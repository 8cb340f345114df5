// The space backdrop: objects, seeded stars, and the sun opposite the light.
#include <gtest/gtest.h>

#include <cmath>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"
#include "zem_voxel/backdrop.hpp"

namespace zem_voxel {
namespace {

// Returns the Name text of each entity in the order given, so comparing the result also checks
// spawn order. Each entity must have a Name, because the lookup is dereferenced without a check.
std::vector<std::string> names(const zem_ecs::World& world, const std::vector<zem_ecs::Entity>& es) {
  std::vector<std::string> out;
  for (auto e : es) out.push_back(world.get<zem_scene::Name>(e)->text);
  return out;
}

TEST(Backdrop, WithoutStarsTheRootHoldsTheSixFixedObjects) {
  zem_ecs::World world;
  const Backdrop b = spawn_backdrop(world, 1337, 0);
  // The root and its six children make seven, so nothing was spawned outside the tree.
  EXPECT_EQ(world.live_count(), 7u);
  const auto children = zem_scene::children_of(world, b.root);
  EXPECT_EQ(names(world, children),
            (std::vector<std::string>{"Sun", "Sun halo", "Gas giant", "Gas giant band", "Gas giant rings", "Moon"}));
  EXPECT_EQ(children[0], b.sun);
  EXPECT_EQ(children[1], b.sun_halo);
  for (auto e : children) {
    // The whole component is compared, so a difference in any one of its fields fails for that
    // object.
    EXPECT_EQ(*world.get<zem_gamesys::shadow::ShadowCaster>(e), (zem_gamesys::shadow::ShadowCaster{false, false, 1}));
    EXPECT_TRUE(world.get<zem_gamesys::Model>(e)->visible);
  }
  // Translations are relative to the root, so their length is the distance from the root whatever
  // its position.
  EXPECT_NEAR(glm::length(world.get<zem_scene::Transform>(children[2])->translation), 2200.0f, 0.5f);
  EXPECT_NEAR(glm::length(world.get<zem_scene::Transform>(children[5])->translation), 2300.0f, 0.5f);
  EXPECT_EQ(world.get<zem_gamesys::Model>(children[4])->mesh, zem_gamesys::MeshKind::Torus);
  EXPECT_TRUE(world.get<zem_gamesys::Model>(b.sun)->unlit);
  EXPECT_FALSE(world.get<zem_gamesys::Model>(children[5])->unlit);
  // With no parent, the root's own translation is its place in the world, which lets
  // update_backdrop centre everything on the eye by moving the root alone.
  EXPECT_FALSE(world.get<zem_scene::Parent>(b.root));
}

TEST(Backdrop, StarsAreSeededOnTheFarSphere) {
  zem_ecs::World a, b;
  const Backdrop ba = spawn_backdrop(a, 42, 400);
  const Backdrop bb = spawn_backdrop(b, 42, 400);
  const auto sa = zem_scene::children_of(a, ba.root), sb = zem_scene::children_of(b, bb.root);
  // 400 stars come first and the six fixed objects after them. The size is asserted because the
  // loop below indexes both lists by star number.
  ASSERT_EQ(sa.size(), 406u);
  int white = 0;
  for (std::size_t i = 0; i < 400; ++i) {
    const auto& ta = *a.get<zem_scene::Transform>(sa[i]);
    // Exact comparison, with no tolerance: the same seed and count must give equal values in
    // separate worlds.
    EXPECT_EQ(ta, *b.get<zem_scene::Transform>(sb[i]));
    EXPECT_NEAR(glm::length(ta.translation), 2600.0f, 0.05f);
    EXPECT_GE(ta.scale.x, 2.0f);
    EXPECT_LE(ta.scale.x, 11.0f);
    const auto& m = *a.get<zem_gamesys::Model>(sa[i]);
    EXPECT_EQ(m, *b.get<zem_gamesys::Model>(sb[i]));
    EXPECT_TRUE(m.unlit);
    EXPECT_EQ(m.mesh, zem_gamesys::MeshKind::Sphere);
    // Adds 1 when all three colour channels are equal, which is what counts as white here.
    white += m.color.r == m.color.g && m.color.g == m.color.b;
  }
  // Between 151 and 249 of the 400 stars may be white. The seed is fixed, so the count does not
  // vary between runs.
  EXPECT_GT(white, 150);
  EXPECT_LT(white, 250);
  zem_ecs::World c;
  const Backdrop bc = spawn_backdrop(c, 43, 1);
  // Child 0 is a star in both worlds, so one star is enough to show that seed 43 differs from seed
  // 42.
  EXPECT_NE(c.get<zem_scene::Transform>(zem_scene::children_of(c, bc.root)[0])->translation,
            a.get<zem_scene::Transform>(sa[0])->translation);
}

TEST(Backdrop, SunSitsOppositeTheFirstDirectionalLight) {
  zem_ecs::World world;
  const Backdrop b = spawn_backdrop(world, 1, 0);
  // A non-zero eye separates the two results: the root moves to the eye, while the sun's
  // translation stays relative to the root and is compared without adding the eye.
  const glm::vec3 eye{5.0f, 6.0f, 7.0f};
  update_backdrop(b, world, eye);
  EXPECT_EQ(world.get<zem_scene::Transform>(b.root)->translation, eye);
  // There is no light yet. The vector's length is about 0.781, so the sun lands near (1178, 1767,
  // 884).
  const glm::vec3 fallback = 2300.0f * glm::normalize(glm::vec3(0.4f, 0.6f, 0.3f));
  EXPECT_LT(glm::distance(world.get<zem_scene::Transform>(b.sun)->translation, fallback), 1e-3f);

  // A point light is skipped; a directional light without a world matrix
  // gives the fallback; with the identity the sun is straight along +z.
  const auto point = zem_scene::spawn_named(world, "point", {});
  zem_gamesys::Light point_light;
  point_light.kind = zem_gamesys::LightKind::Point;
  world.insert(point, point_light);
  const auto sun_light = world.spawn_entity();
  // A default Light counts as directional: giving it a matrix below, with no change of kind, is
  // enough to move the sun.
  world.insert(sun_light, zem_gamesys::Light{});
  update_backdrop(b, world, eye);
  EXPECT_LT(glm::distance(world.get<zem_scene::Transform>(b.sun_halo)->translation, fallback), 1e-3f);
  world.insert(sun_light, zem_scene::GlobalTransform{});
  update_backdrop(b, world, eye);
  EXPECT_LT(glm::distance(world.get<zem_scene::Transform>(b.sun)->translation, glm::vec3(0.0f, 0.0f, 2300.0f)), 1e-3f);
  // A scaled, turned light: the columns are normalised first.
  zem_scene::Transform t;
  // A quarter turn about +y carries +z to +x. If the scale of 3 were left in, the sun would end up
  // at 6900 instead of 2300.
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  t.scale = glm::vec3(3.0f);
  world.insert(sun_light, zem_scene::GlobalTransform{zem_scene::transform_to_matrix(t)});
  update_backdrop(b, world, eye);
  EXPECT_LT(glm::distance(world.get<zem_scene::Transform>(b.sun)->translation, glm::vec3(2300.0f, 0.0f, 0.0f)), 1e-2f);
}

}  // namespace
}  // namespace zem_voxel
