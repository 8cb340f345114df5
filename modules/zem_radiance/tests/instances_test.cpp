// What the entity store contributes to a ray frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_radiance/instances.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_radiance {
namespace {

using zem_ecs::Entity;

// Gives each test a fresh, empty world, plus helpers that spawn entities which pass the filters
// unless a test alters them or passes a bad argument.
class RayInstances : public testing::Test {
protected:
  Entity spawn(const glm::mat4& world_matrix = glm::mat4(1.0f)) {
    const Entity e = zem_scene::spawn_named(world, "e", zem_scene::Transform{});
    // Writes the world matrix directly, so the tests need no transform propagation and can use
    // matrices that no ordinary transform would produce.
    world.get_mut<zem_scene::GlobalTransform>(e)->matrix = world_matrix;
    return e;
  }
  // The default colour has alpha 1, so the model counts as visible, and its channels differ, so a
  // swapped one would show up.
  Entity model(const glm::mat4& m, glm::vec4 colour = glm::vec4(0.5f, 0.25f, 1.0f, 1.0f)) {
    const Entity e = spawn(m);
    zem_gamesys::Model model;
    model.color = colour;
    world.insert(e, model);
    return e;
  }
  Entity terrain(std::uint32_t resolution) {
    // The offset of -2 in y lets a test tell that the terrain's own matrix was taken and not the
    // identity.
    const Entity e = spawn(glm::translate(glm::mat4(1.0f), glm::vec3(0, -2, 0)));
    zem_gamesys::terrain::Terrain t;
    t.resolution = resolution;
    // Heights form a square grid: resolution 17 needs 289 of them, resolution 1 just one.
    t.heights.assign(std::size_t{resolution} * resolution, 0.0f);
    world.insert(e, t);
    return e;
  }
  zem_ecs::World world;
};

// Spawns eight models and three terrains, where each rejected one breaks a single rule, so a
// filter that stops working adds an instance and fails the count.
TEST_F(RayInstances, KeepModelsThenTerrainsThatCanBeSeenWithUsableMatrices) {
  const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(3, 1, -4));
  const Entity shape = model(placed);
  const Entity transparent = model(placed, glm::vec4(1, 1, 1, 0));
  const Entity hidden = model(placed);
  world.get_mut<zem_gamesys::Model>(hidden)->visible = false;
  // A y scale of 0 makes the determinant 0 while every element stays finite.
  const Entity flat = model(glm::scale(glm::mat4(1.0f), glm::vec3(1, 0, 1)));
  glm::mat4 broken(1.0f);
  // Only the translation is NaN, so the element check has to cover the fourth column as well.
  broken[3][0] = std::numeric_limits<float>::quiet_NaN();
  const Entity not_finite = model(broken);
  const Entity disabled = model(placed);
  // The name is in lower case here, unlike "Terrain" below, so the test also expects feature names
  // to match regardless of case.
  zem_gamesys::set_feature_disabled(world, disabled, "model", true);
  const Entity parent = spawn();
  world.insert(parent, zem_scene::Inactive{});
  const Entity child = model(placed);
  // The child is active itself; only its inactive parent should keep it out.
  ASSERT_TRUE(zem_scene::set_parent(world, child, parent, 0));
  const Entity asset = model(placed);
  world.get_mut<zem_gamesys::Model>(asset)->mesh_asset = "models/boat.zmodel";
  const Entity ground = terrain(17);
  const Entity single = terrain(1);
  const Entity terrain_off = terrain(17);
  zem_gamesys::set_feature_disabled(world, terrain_off, "Terrain", true);
  (void)transparent, (void)flat, (void)not_finite, (void)single;

  const RayInputs in = collect_ray_instances(world, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
  EXPECT_EQ(in.environment, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
  // Left over are `shape`, `asset` and `ground`. `asset` was spawned after the rejected models, so
  // skipping them must not end the walk.
  ASSERT_EQ(in.instances.size(), 3u);
  EXPECT_EQ(in.instances[0].entity, shape);
  EXPECT_EQ(in.instances[0].model, placed);
  EXPECT_EQ(in.instances[0].colour, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
  EXPECT_EQ(in.instances[0].source, kSourceModelShape);
  EXPECT_EQ(in.instances[1].entity, asset);
  EXPECT_EQ(in.instances[1].source, kSourceModelAsset);
  EXPECT_EQ(in.instances[2].entity, ground);
  EXPECT_EQ(in.instances[2].source, kSourceTerrain);
  EXPECT_EQ(in.instances[2].colour, glm::vec4(1.0f));
  EXPECT_EQ(in.instances[2].model[3], glm::vec4(0, -2, 0, 1));
  (void)child;
}

// The entity is spawned without the fixture's helper, so it has no GlobalTransform and must fall
// back to the identity matrix. It also relies on a default Model being visible.
TEST_F(RayInstances, AModelWithoutGlobalTransformStandsAtTheOrigin) {
  const Entity bare = world.spawn_entity();
  world.insert(bare, zem_gamesys::Model{});
  const RayInputs in = collect_ray_instances(world, glm::vec4(0.0f));
  ASSERT_EQ(in.instances.size(), 1u);
  EXPECT_EQ(in.instances[0].model, glm::mat4(1.0f));
}

TEST_F(RayInstances, LightsKeepTheirOrderAndFallBackSensibly) {
  const Entity bare = world.spawn_entity();
  zem_gamesys::Light first;
  // Range 0 and intensity -2 exercise both clamps: the range rises to 0.1 and the radiance becomes
  // 0.
  first.range = 0.0f;
  first.intensity = -2.0f;
  first.kind = zem_gamesys::LightKind::Point;
  world.insert(bare, first);

  // Turned to look along +X: local -Z becomes world +X.
  const glm::mat4 turned = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 1, 0));
  // The turn by -90 degrees about Y makes the matrix's third column (-1, 0, 0), which negates to
  // the direction (1, 0, 0).
  const Entity placed = spawn(turned);
  zem_gamesys::Light second;
  second.color = glm::vec3(1.0f, 0.5f, 0.25f);
  second.intensity = 2.0f;
  second.cast_rays = true;
  second.kind = zem_gamesys::LightKind::Spot;
  world.insert(placed, second);

  glm::mat4 squashed(1.0f);
  // The axis has length 0, so normalising it would divide by zero; the default direction is
  // expected instead.
  squashed[2] = glm::vec4(0.0f);  // no usable -Z axis
  const Entity degenerate = spawn(squashed);
  world.insert(degenerate, zem_gamesys::Light{});

  const Entity off = spawn();
  world.insert(off, zem_gamesys::Light{});
  zem_gamesys::set_feature_disabled(world, off, "Light", true);

  const RayInputs in = collect_ray_instances(world, glm::vec4(0.0f));
  // Four lights were inserted, and only the one with its feature disabled is missing. Neither a
  // missing transform nor a degenerate one drops a light.
  ASSERT_EQ(in.lights.size(), 3u);
  EXPECT_EQ(in.lights[0].entity, bare);
  EXPECT_EQ(in.lights[0].position, glm::vec3(0.0f));
  EXPECT_EQ(in.lights[0].direction, glm::vec3(0, 0, -1));
  EXPECT_FLOAT_EQ(in.lights[0].range, 0.1f);
  EXPECT_EQ(in.lights[0].radiance, glm::vec3(0.0f));
  EXPECT_EQ(in.lights[0].kind, zem_gamesys::LightKind::Point);
  EXPECT_FALSE(lights_reflections(in.lights[0]));

  EXPECT_EQ(in.lights[1].position, glm::vec3(1, 2, 3));
  // The cosine of 90 degrees is not exactly 0 in floating point, hence a tolerance and not an
  // exact comparison.
  EXPECT_NEAR(in.lights[1].direction.x, 1.0f, 1e-6f);
  EXPECT_NEAR(in.lights[1].direction.z, 0.0f, 1e-6f);
  // Colour (1, 0.5, 0.25) times intensity 2.
  EXPECT_EQ(in.lights[1].radiance, glm::vec3(2.0f, 1.0f, 0.5f));
  EXPECT_EQ(in.lights[1].kind, zem_gamesys::LightKind::Spot);
  EXPECT_TRUE(in.lights[1].cast_rays);
  EXPECT_TRUE(lights_reflections(in.lights[1]));

  EXPECT_EQ(in.lights[2].direction, glm::vec3(0, 0, -1));
}

}  // namespace
}  // namespace zem_radiance
