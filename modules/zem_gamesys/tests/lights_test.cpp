// Light collection on a small fixture world: the records, the clamps, the
// skipped lights, the shadow technique table and the post effects' sun.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_gamesys/features.hpp"
#include "zem_gamesys/lights.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

using namespace zem_gamesys;
using Effective = EffectiveShadowTechnique;
using shadow::ShadowSettings;
using zem_scene::Transform;

// Returns the entity so that a test can match it against LightRecord::entity. Records come out in
// the order in which lights were inserted, so the order of these calls decides the indices used
// later. World transforms are not brought up to date here; a test that relies on them calls
// propagate_transforms after its last spawn.
zem_ecs::Entity spawn_light(zem_ecs::World& world, const char* name, const Transform& transform, const Light& light) {
  auto e = zem_scene::spawn_named(world, name, transform);
  world.insert(e, light);
  return e;
}

// The result takes effect by being inserted on some entity of the world; collect_lights finds it
// there without being told which entity it is.
ShadowSettings scene_technique(SceneShadowTechnique technique) {
  ShadowSettings s;
  s.technique = technique;
  return s;
}

// Rotation stays at identity, so a light placed with this shines along (0, 0, -1).
Transform at(glm::vec3 p) {
  Transform t;
  t.translation = p;
  return t;
}

// Spawns seven lights and expects five records, checked by index in spawn order: sun, weak, wide,
// bare, flat. A light added in the middle shifts the indices below.
TEST(CollectLights, FixtureWorldGivesRecordsClampsAndSkips) {
  zem_ecs::World world;
  EXPECT_TRUE(collect_lights(world).empty());  // no Light storage at all

  auto settings = zem_scene::spawn_named(world, "settings", Transform{});
  world.insert(settings, scene_technique(SceneShadowTechnique::Volume));

  // A sun turned so that its local -Z points down.
  Transform down = at({0, 10, 0});
  // Turning -90 degrees about X takes (0, 0, -1) to (0, -1, 0), the direction expected of the
  // first record.
  down.rotation = glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0));
  Light sun;
  sun.color = {1.0f, 0.5f, 0.25f};
  sun.intensity = 2.0f;
  sun.cast_shadows = true;
  sun.cast_volumetric_shadows = false;
  auto sun_e = spawn_light(world, "sun", down, sun);

  // Each number set on this light is below its lower limit. Range 0 becomes 0.1, cone 0 becomes 1,
  // bias 0 becomes 0.001, both strengths go from -1 to 0, and the negative intensity gives black
  // instead of negative radiance.
  Light weak;
  weak.kind = LightKind::Point;
  weak.intensity = -2.0f;
  weak.range = 0.0f;
  weak.cone_angle = 0.0f;
  weak.shadow_bias = 0.0f;
  weak.shadow_strength = -1.0f;
  weak.volumetric_shadow_strength = -1.0f;
  auto weak_e = spawn_light(world, "weak", at({1, 2, 3}), weak);

  // The counterpart at the upper limits: cone 180 becomes 170, bias 1 becomes 0.5, and the
  // strengths 9 and 20 become 4 and 8. The nested shadow record is passed on as it is.
  Light wide;
  wide.kind = LightKind::Spot;
  wide.cone_angle = 180.0f;
  wide.shadow_bias = 1.0f;
  wide.shadow_strength = 9.0f;
  wide.volumetric_shadow_strength = 20.0f;
  wide.shadow.technique = ShadowTechnique::RayTraced;
  wide.shadow.max_distance = 7.0f;
  auto wide_e = spawn_light(world, "wide", at({0, 0, 0}), wide);

  // Skipped: below an inactive parent, and switched off as "LIGHT".
  auto off_parent = zem_scene::spawn_named(world, "off", Transform{});
  world.insert(off_parent, zem_scene::Inactive{});
  auto hidden = spawn_light(world, "hidden", Transform{}, Light{});
  // The light itself is not marked Inactive; only its parent is. Collection therefore has to
  // respect the state of ancestors, not just that of the entity holding the Light.
  zem_scene::set_parent(world, hidden, off_parent, 0);
  auto disabled = spawn_light(world, "disabled", Transform{}, Light{});
  zem_gamesys::set_feature_disabled(world, disabled, "LIGHT", true);

  // No GlobalTransform at all, and one whose third column is zero.
  auto bare = world.spawn_entity();
  // This entity is made without spawn_named, so it has a Light and no transform. It is still
  // collected, with the origin as position and -Z as direction.
  world.insert(bare, Light{});
  Transform flat = at({4, 0, 0});
  // Zero scale on Z wipes out the column the direction is taken from. Normalizing it would divide
  // by zero, so the record is expected to fall back to (0, 0, -1) while keeping its position.
  flat.scale = {1, 1, 0};
  auto flat_e = spawn_light(world, "flat", flat, Light{});

  // Has to follow the last spawn and the set_parent call and precede the collection, because the
  // expected positions and directions are those of the world transforms.
  zem_scene::propagate_transforms(world);
  const auto records = collect_lights(world);
  // Fatal on purpose of the indexing below: with fewer records, records[4] would read past the
  // end.
  ASSERT_EQ(records.size(), 5u);

  const LightRecord& s = records[0];
  EXPECT_EQ(s.entity, sun_e);
  EXPECT_NEAR(s.position.y, 10.0f, 1e-6f);
  EXPECT_NEAR(s.direction.x, 0.0f, 1e-6f);
  EXPECT_NEAR(s.direction.y, -1.0f, 1e-6f);
  EXPECT_NEAR(s.direction.z, 0.0f, 1e-6f);
  // Radiance is colour times intensity: (1, 0.5, 0.25) times 2. These products are exact in
  // binary, so no tolerance is needed, unlike the direction, which went through sines and cosines.
  EXPECT_EQ(s.radiance, glm::vec3(2.0f, 1.0f, 0.5f));
  EXPECT_EQ(s.kind, LightKind::Directional);
  // Scene technique volume, inherited: volume without volumetric casting.
  EXPECT_EQ(s.shadow_technique, Effective::Volume);
  // With the volume technique this flag follows cast_volumetric_shadows, which is off for the sun,
  // and not cast_shadows, which is on.
  EXPECT_FALSE(s.casts_shadows);
  EXPECT_FALSE(s.casts_rays);

  // The record is compared as a whole, so a field left unset here is expected to hold the default
  // of LightRecord. A new field with another collected value must be added to both expected
  // records.
  LightRecord w;
  w.entity = weak_e;
  w.position = {1, 2, 3};
  w.direction = {0, 0, -1};
  w.radiance = {0, 0, 0};
  w.range = 0.1f;
  w.cone_angle = 1.0f;
  w.shadow_bias = 0.001f;
  w.shadow_strength = 0.0f;
  w.volumetric_shadow_strength = 0.0f;
  w.shadow = weak.shadow;
  w.shadow_technique = Effective::Volume;
  w.kind = LightKind::Point;
  w.casts_shadows = false;  // volume, and cast_volumetric_shadows is off
  EXPECT_EQ(records[1], w);

  LightRecord x;
  x.entity = wide_e;
  // The plain colour is enough because the default intensity leaves it unscaled.
  x.radiance = wide.color;
  x.range = 12.0f;
  x.cone_angle = 170.0f;
  x.shadow_bias = 0.5f;
  x.shadow_strength = 4.0f;
  x.volumetric_shadow_strength = 8.0f;
  x.shadow = wide.shadow;  // unchanged, max_distance included
  x.shadow_technique = Effective::RayTraced;
  x.kind = LightKind::Spot;
  x.casts_shadows = true;
  // The light never sets cast_rays; the ray-traced technique turns this on by itself.
  x.casts_rays = true;
  EXPECT_EQ(records[2], x);

  EXPECT_EQ(records[3].entity, bare);
  EXPECT_EQ(records[3].position, glm::vec3(0.0f));
  EXPECT_EQ(records[3].direction, glm::vec3(0, 0, -1));
  EXPECT_EQ(records[4].entity, flat_e);
  EXPECT_EQ(records[4].position, glm::vec3(4, 0, 0));
  EXPECT_EQ(records[4].direction, glm::vec3(0, 0, -1));

  for (const auto& r : records) {
    EXPECT_NE(r.entity, hidden);
    EXPECT_NE(r.entity, disabled);
  }

  // Dense order: removing a light moves the last one into its place.
  world.remove<Light>(weak_e);
  // The storage goes from sun, weak, wide, bare, flat to sun, flat, wide, bare. Indices into the
  // records are therefore not stable across removals.
  const auto after = collect_lights(world);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[1].entity, flat_e);
}

// Ordered comparisons with NaN are false, so neither limit catches it. The test fixes this result:
// whoever reads range or cone_angle from a record can meet NaN, even though finite values are
// bounded.
TEST(CollectLights, NanPassesTheClamps) {
  zem_ecs::World world;
  Light l;
  l.range = std::numeric_limits<float>::quiet_NaN();
  l.cone_angle = std::numeric_limits<float>::quiet_NaN();
  spawn_light(world, "l", Transform{}, l);
  const auto records = collect_lights(world);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::isnan(records[0].range));
  EXPECT_TRUE(std::isnan(records[0].cone_angle));
}

// The first five members are the input, the last three the expected record. The table fills them
// by position, so keep the order; cast_shadows is the light's switch and casts_shadows the
// outcome.
struct TechniqueCase {
  SceneShadowTechnique scene;
  ShadowTechnique light;
  bool cast_shadows;
  bool cast_volumetric;
  bool cast_rays;
  Effective technique;
  bool casts_shadows;
  bool casts_rays;
};

TEST(CollectLights, ShadowTechniqueTable) {
  using S = SceneShadowTechnique;
  using L = ShadowTechnique;
  // A light's own technique wins; only Inherit looks at the scene. With cast_shadows off the
  // result is None, except when an inheriting light meets a PerLight scene: there the technique
  // stays PerLight and cast_rays still counts. Volume casts only with cast_volumetric on, and
  // RayTraced casts rays whatever cast_rays says. For example, scene Volume with an inheriting
  // light, cast on and volumetric off, gives technique Volume but casts_shadows false.
  const TechniqueCase cases[] = {
      {S::PerLight, L::Disabled, true, true, true, Effective::None, false, false},
      {S::PerLight, L::ShadowMap, true, false, true, Effective::ShadowMap, true, false},
      {S::PerLight, L::Volume, true, true, false, Effective::Volume, true, false},
      {S::PerLight, L::Volume, true, false, false, Effective::Volume, false, false},
      {S::PerLight, L::RayTraced, true, false, false, Effective::RayTraced, true, true},
      {S::PerLight, L::ShadowMap, false, true, true, Effective::None, false, false},
      {S::PerLight, L::Volume, false, true, true, Effective::None, false, false},
      {S::PerLight, L::RayTraced, false, true, true, Effective::None, false, false},
      {S::PerLight, L::Inherit, true, false, true, Effective::PerLight, true, true},
      {S::PerLight, L::Inherit, false, false, true, Effective::PerLight, false, true},
      {S::Disabled, L::Inherit, true, true, true, Effective::None, false, false},
      {S::ShadowMap, L::Inherit, true, false, false, Effective::ShadowMap, true, false},
      {S::ShadowMap, L::Inherit, false, false, false, Effective::None, false, false},
      {S::Volume, L::Inherit, true, false, false, Effective::Volume, false, false},
      {S::Volume, L::Inherit, true, true, false, Effective::Volume, true, false},
      {S::RayTraced, L::Inherit, true, false, false, Effective::RayTraced, true, true},
      // The scene's technique applies only to lights that inherit it.
      {S::Disabled, L::ShadowMap, true, false, false, Effective::ShadowMap, true, false},
      {S::RayTraced, L::Disabled, true, false, true, Effective::None, false, false},
  };
  for (const auto& c : cases) {
    // A new world for each row keeps the settings and light of earlier rows from influencing this
    // one, and makes the single expected record records[0].
    zem_ecs::World world;
    auto settings = zem_scene::spawn_named(world, "settings", Transform{});
    world.insert(settings, scene_technique(c.scene));
    Light l;
    l.shadow.technique = c.light;
    l.cast_shadows = c.cast_shadows;
    l.cast_volumetric_shadows = c.cast_volumetric;
    l.cast_rays = c.cast_rays;
    spawn_light(world, "l", Transform{}, l);
    const auto records = collect_lights(world);
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // All rows fail at the same source lines, so the inputs are added to the message to tell them
    // apart. The enums appear as their integer values.
    const std::string what = fmt::format("scene {} light {} cast {} volumetric {} rays {}", int(c.scene), int(c.light),
                                         c.cast_shadows, c.cast_volumetric, c.cast_rays);
    EXPECT_EQ(r.shadow_technique, c.technique) << what;
    EXPECT_EQ(r.casts_shadows, c.casts_shadows) << what;
    EXPECT_EQ(r.casts_rays, c.casts_rays) << what;
  }
}

// One world grows through four stages: empty, a point light only, two directional lights, and the
// preferred one turned black. Each stage builds on the one before, so their order matters.
TEST(MainLightForPost, DefaultsAndChoice) {
  zem_ecs::World world;
  const MainLight none = main_light_for_post(world);
  const glm::vec3 expected_dir = glm::normalize(glm::vec3(-0.45f, -0.8f, -0.4f));
  EXPECT_NEAR(none.direction.x, expected_dir.x, 1e-6f);
  EXPECT_NEAR(none.direction.y, expected_dir.y, 1e-6f);
  EXPECT_NEAR(none.direction.z, expected_dir.z, 1e-6f);
  // An empty world still yields a sun, with a fixed direction and a radiance slightly above one.
  EXPECT_EQ(none.radiance, glm::vec3(1.05f));
  EXPECT_EQ(none.shadow_strength, 1.0f);
  EXPECT_EQ(none.volumetric_shadow_strength, 1.0f);
  EXPECT_FALSE(none.cast_volumetric_shadows);

  Light point;
  point.kind = LightKind::Point;
  auto point_e = spawn_light(world, "point", Transform{}, point);
  const MainLight only_point = main_light_for_post(world);
  EXPECT_EQ(only_point.direction, none.direction);
  // Once the world has a light but no directional one, the default direction stays while the
  // radiance drops to zero, so a scene lit only by point lights gets no invented sun.
  EXPECT_EQ(only_point.radiance, glm::vec3(0.0f));

  Light plain;  // directional, no shadows
  plain.cast_shadows = false;
  plain.color = {0.2f, 0.2f, 0.2f};
  plain.shadow_strength = 0.5f;
  spawn_light(world, "plain", at({0, 0, 0}), plain);
  Light shadowed;
  shadowed.cast_shadows = true;
  shadowed.color = {0.0f, 0.0f, 3.0f};
  shadowed.shadow_strength = 2.0f;
  shadowed.volumetric_shadow_strength = 3.0f;
  shadowed.cast_volumetric_shadows = true;
  auto shadowed_e = spawn_light(world, "shadowed", at({0, 0, 0}), shadowed);
  zem_scene::propagate_transforms(world);

  const MainLight picked = main_light_for_post(world);
  // The plain light was spawned first and still loses to the shadowed one, so the choice is not
  // simply the first directional light.
  EXPECT_EQ(picked.radiance, glm::vec3(0.0f, 0.0f, 3.0f));
  EXPECT_EQ(picked.direction, glm::vec3(0, 0, -1));
  EXPECT_EQ(picked.shadow_strength, 2.0f);
  EXPECT_EQ(picked.volumetric_shadow_strength, 3.0f);
  EXPECT_TRUE(picked.cast_volumetric_shadows);

  // A black light is passed over even though it casts shadows, and the choice goes to the plain
  // light with its own strength of 0.5. Only the colour changes, so the transforms need no new
  // propagation.
  world.get_mut<Light>(shadowed_e)->color = {0.0f, 0.0f, 0.0f};
  const MainLight fallback = main_light_for_post(world);
  EXPECT_EQ(fallback.radiance, glm::vec3(0.2f, 0.2f, 0.2f));
  EXPECT_EQ(fallback.shadow_strength, 0.5f);
  EXPECT_FALSE(fallback.cast_volumetric_shadows);
  (void)point_e;
}

}  // namespace
