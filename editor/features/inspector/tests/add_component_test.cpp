// The Add component menu clicked in the Inspector of an open project: the
// starting value of each built-in entry as a saved scene holds it, the
// colliders that follow the model and disabled entries.
#include "zem_editor_inspector/add_component.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "zem_editor_inspector/testing/inspector_fixture.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using testing::InspectorFixture;
using testing::kAddedBody;
using zem_ecs::Entity;
using zem_gamesys::physics::BoxShape;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::ColliderShape;
using zem_gamesys::physics::CylinderShape;
using zem_gamesys::physics::RigidBody;
using zem_gamesys::physics::SphereShape;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AddComponent : public InspectorFixture {};

// Builds the collider the menu is expected to add, where only the shape varies. The third test
// also uses it for a collider that is already on the object before the menu opens.
Collider collider_of(ColliderShape shape) {
  return Collider{.shape = std::move(shape),
                  .offset = {0.0f, 0.0f, 0.0f},
                  .trigger = false,
                  .friction = 0.6f,
                  .restitution = 0.1f,
                  .layer = 0};
}

// The starting values, written out as the menu's table gives them.
TEST_F(AddComponent, EachEntrySavesTheTablesValues) {
  using namespace zem_gamesys;
  // One menu entry and the check for what the saved scene then holds for the object.
  struct Case {
    const char* entry;
    // Returns void so that the ASSERT macros can be used inside. A failed ASSERT leaves just this
    // check, and the loop goes on to the next entry.
    std::function<void(const sf::EntityData&)> check;
  };
  const Case cases[] = {
      {"add_model",
       [](const sf::EntityData& d) {
         // A missing component doesn't equal a value, so this single comparison also proves that
         // the component was saved.
         EXPECT_EQ(d.model, (Model{.mesh = MeshKind::Cube,
                                   .mesh_asset = "",
                                   .animation = "",
                                   .animation_speed = 1.0f,
                                   .animation_loop = true,
                                   .animation_enabled = true,
                                   .color = {0.76f, 0.66f, 1.0f, 1.0f},
                                   .texture = "",
                                   .fragment_shader = "",
                                   .unlit = false,
                                   .visible = true,
                                   .clock = std::nullopt}));
       }},
      {"add_sprite",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.sprite, (Sprite{.size = {1.0f, 1.0f},
                                     .color = {1, 1, 1, 1},
                                     .texture = "",
                                     .flip_x = false,
                                     .flip_y = false,
                                     .visible = true}));
       }},
      {"add_camera",
       [](const sf::EntityData& d) {
         // The camera body gives the same 50, 0.05 and 500 when its kind is switched back to
         // perspective, so a change to these defaults touches both tests.
         EXPECT_EQ(d.camera, (Camera{.projection = Perspective{50.0f, 0.05f, 500.0f},
                                     .clear_color = {0.063f, 0.063f, 0.09f, 1.0f},
                                     .active = true}));
       }},
      {"add_particle_emitter",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.particle_emitter, (particles::ParticleEmitter{.enabled = true,
                                                                   .rate = 24.0f,
                                                                   .burst = 0,
                                                                   .lifetime = 1.25f,
                                                                   .speed = 2.0f,
                                                                   .direction = {0, 1, 0},
                                                                   .spread_degrees = 25.0f,
                                                                   .gravity = {0, -2, 0},
                                                                   .size = 0.15f,
                                                                   .color = {1.0f, 0.65f, 0.25f, 1.0f},
                                                                   .texture = ""}));
       }},
      {"add_fog_emitter",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.fog_emitter, (fog::FogEmitter{.enabled = true,
                                                   .kind = fog::FogKind::Mist,
                                                   .rate = 10.0f,
                                                   .burst = 8,
                                                   .lifetime = 8.0f,
                                                   .size = 2.8f,
                                                   .size_variation = 0.35f,
                                                   .drift = {0.15f, 0.05f, 0.0f},
                                                   .turbulence = 0.25f,
                                                   .density = 0.35f,
                                                   .shadow_samples = 8,
                                                   .shadow_softness = 1.0f,
                                                   .color = {0.68f, 0.75f, 0.90f, 1.0f},
                                                   .texture = ""}));
       }},
      {"add_light",
       [](const sf::EntityData& d) {
         // Tested before the dereference below; the light is then compared in parts, so a failure
         // points to a small group of fields.
         ASSERT_TRUE(d.light);
         const Light& l = *d.light;
         EXPECT_EQ(l.kind, LightKind::Directional);
         EXPECT_EQ(l.color, glm::vec3(1.0f, 0.97f, 0.94f));
         // The two tuples are matched by position, so a field added on one side needs its value at
         // the same place on the other.
         EXPECT_EQ(std::tuple(l.intensity, l.range, l.cone_angle, l.shadow_bias, l.shadow_strength,
                              l.volumetric_shadow_strength),
                   std::tuple(1.0f, 12.0f, 45.0f, 0.02f, 1.0f, 1.0f));
         EXPECT_EQ(std::tuple(l.cast_shadows, l.cast_rays, l.cast_volumetric_shadows), std::tuple(true, false, false));
         const LightShadow& s = l.shadow;
         EXPECT_EQ(s.technique, ShadowTechnique::Inherit);
         EXPECT_EQ(std::tuple(s.intensity, s.max_distance, s.extrusion_distance, s.volume_bias),
                   std::tuple(1.0f, 0.0f, 0.0f, 0.01f));
         EXPECT_EQ(s.quality, ShadowQuality::High);
         EXPECT_EQ(std::tuple(s.dynamic_updates, s.static_caching), std::tuple(true, true));
         // 65535 is 0xffff, the lowest sixteen bits set, so a new light starts with those layers
         // on in both masks.
         EXPECT_EQ(std::tuple(s.caster_layers, s.receiver_layers), std::tuple(65535u, 65535u));
         EXPECT_EQ(s.debug, ShadowDebug::Off);
         // Soft shadows start off but still carry a size and a sample count, ready for when they
         // are switched on.
         EXPECT_EQ(s.soft, (SoftShadow{.enabled = false, .light_size = 0.25f, .samples = 4}));
       }},
      {"add_script", [](const sf::EntityData& d) { EXPECT_EQ(d.script, (Script{})); }},
      {"add_collider",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.collider, collider_of(BoxShape{{1, 1, 1}}));
         // The collider entry must not bring a body along; that is what sets it apart from the
         // physics entry below.
         EXPECT_FALSE(d.rigid_body);
       }},
      {"add_physics",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.rigid_body, kAddedBody);
         // The object has no collider yet, so the physics entry adds one with the same values as
         // the collider entry.
         EXPECT_EQ(d.collider, collider_of(BoxShape{{1, 1, 1}}));
       }},
      {"add_post_volume",
       [](const sf::EntityData& d) {
         ASSERT_TRUE(d.post_volume);
         using namespace zem_gamesys::post;
         const PostVolume& v = *d.post_volume;
         // Tuples compare element by element and allow mixed types, so the plain 0 can stand
         // against the priority's own type.
         EXPECT_EQ(std::tuple(v.shape, v.affect, v.priority, v.blend_distance, v.weight),
                   std::tuple(VolumeShape::Box, VolumeAffect::Camera, 0, 2.0f, 1.0f));
         const PostEffects& fx = v.effects;
         // These are the seven groups the volume section draws. All start on Inherit, so a new
         // volume overrides no effect until a group is switched.
         for (Override mode : {fx.color.mode, fx.exposure.mode, fx.glow.mode, fx.focus.mode, fx.ambient.mode,
                               fx.image.mode, fx.fog.mode})
           EXPECT_EQ(mode, Override::Inherit);
         // The values below are saved although the groups are on Inherit. They are what the rows
         // show when a group is first switched On.
         EXPECT_EQ(std::tuple(fx.color.saturation, fx.color.contrast, fx.color.temperature),
                   std::tuple(1.0f, 1.0f, 0.0f));
         EXPECT_EQ(std::tuple(fx.glow.threshold, fx.glow.intensity, fx.glow.radius), std::tuple(1.0f, 0.8f, 0.6f));
         EXPECT_EQ(std::tuple(fx.focus.distance, fx.focus.range, fx.focus.strength), std::tuple(10.0f, 4.0f, 1.0f));
         // The 12 shadow samples lie within the slider's range of 1 to 32, so showing the fog rows
         // leaves the count as it is.
         EXPECT_EQ(std::tuple(fx.fog.density, fx.fog.scattering, fx.fog.max_distance, fx.fog.shadow_samples,
                              fx.fog.shadow_strength, fx.fog.shadow_density),
                   std::tuple(0.0f, 0.0f, 100.0f, 12u, 1.0f, 1.0f));
         EXPECT_EQ(fx.fog.tint, glm::vec3(1.0f));
         EXPECT_EQ(std::tuple(fx.ambient.radius, fx.ambient.strength, fx.ambient.quality),
                   std::tuple(0.6f, 1.0f, AoQuality::Medium));
         EXPECT_EQ(std::tuple(fx.exposure.ev, fx.exposure.tonemap), std::tuple(0.0f, Tonemap::Filmic));
         EXPECT_EQ(std::tuple(fx.image.sharpen, fx.image.fxaa), std::tuple(0.3f, true));
       }},
      {"add_shadow_settings",
       [](const sf::EntityData& d) {
         // The values are given by position and follow the order of the struct's fields. The
         // 4194304 is the vertex budget that the shadow settings body shows as 64 MB.
         EXPECT_EQ(d.shadow_settings, (shadow::ShadowSettings{SceneShadowTechnique::PerLight, 4, 4194304, 2048}));
       }},
      {"add_audio_source",
       [](const sf::EntityData& d) {
         EXPECT_EQ(d.audio, (audio::AudioSource{.clip = "",
                                                .volume = 1.0f,
                                                .pitch = 1.0f,
                                                .looping = false,
                                                .play_on_start = true,
                                                .spatial = true,
                                                .min_distance = 1.0f,
                                                .max_distance = 20.0f,
                                                .rolloff = audio::Rolloff::Inverse}));
       }},
      {"add_path",
       [](const sf::EntityData& d) {
         // A new path has no points yet, although it is already set to playing.
         EXPECT_EQ(d.path, (physics::PathFollow{.points = {},
                                                .speed = 3.0f,
                                                .mode = physics::PathLoop::Once,
                                                .playing = true,
                                                .face_direction = true,
                                                .smooth = true}));
       }},
      {"add_terrain",
       [](const sf::EntityData& d) {
         ASSERT_TRUE(d.terrain);
         const terrain::Terrain& t = *d.terrain;
         // The field keeps one height per grid point, with the resolution counting points along a
         // side: 129 * 129 = 16641.
         EXPECT_EQ(std::tuple(t.size, t.resolution, t.heights.size()), std::tuple(64.0f, 129u, std::size_t{16641}));
         EXPECT_EQ(t.sand, glm::vec4(0.86f, 0.80f, 0.62f, 1.0f));
         EXPECT_EQ(t.grass, glm::vec4(0.42f, 0.62f, 0.36f, 1.0f));
         EXPECT_EQ(t.rock, glm::vec4(0.50f, 0.46f, 0.52f, 1.0f));
         EXPECT_EQ(t.snow, glm::vec4(0.96f, 0.96f, 1.0f, 1.0f));
         EXPECT_EQ(std::tuple(t.sand_height, t.snow_height, t.collide), std::tuple(-0.6f, 7.0f, true));
         // The hills of seed 1, height 6 and roughness 0.5, as the file
         // keeps them (to the thousandth).
         terrain::Terrain hills = t;
         // The copy keeps the saved size and resolution for the generator. Clearing its heights
         // makes sure that the comparison below can't pass on values carried over from the saved
         // terrain.
         std::fill(hills.heights.begin(), hills.heights.end(), 0.0f);
         terrain::generate_terrain_heights(hills, 1, 6.0f, 0.5f, 0.0f, 0.0f);
         // The saved heights went through the codec's rounding, so the fresh ones must too: a raw
         // 1.23456 would never equal the stored 1.235.
         for (float& h : hills.heights) h = terrain::HeightsCodec::rounded(h);
         EXPECT_EQ(t.heights, hills.heights);
         // Equality alone would also hold if both fields came out flat, so at least one height has
         // to rise above 1.
         EXPECT_GT(*std::max_element(t.heights.begin(), t.heights.end()), 1.0f) << "not a flat field";
       }},
  };
  // All entries run in one project, each on a new object. The order matters: the object has to be
  // selected before the entry is clicked, and the scene is read back after that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry is part of the name, as in "Thing add_light", so each lookup by name finds the
    // object made in this round.
    const std::string name = std::string("Thing ") + c.entry;
    select_new(name);
    add(c.entry);
    c.check(saved(name));
  }
}

// Runs both entries that add a collider against each mesh kind, since either one has to pick the
// shape from the Model the object has at the time of the click.
TEST_F(AddComponent, TheCollidersFollowTheModel) {
  using zem_gamesys::MeshKind;
  struct Case {
    // Empty means the object gets no Model at all, and the unit box is expected.
    std::optional<MeshKind> mesh;
    ColliderShape shape;
  };
  // The flat meshes get a thin box in place of one with no thickness: 0.02 along Y for the plane,
  // 0.02 along Z for the quad.
  const Case cases[] = {
      {std::nullopt, BoxShape{{1, 1, 1}}},          {MeshKind::Cube, BoxShape{{1, 1, 1}}},
      {MeshKind::Sphere, SphereShape{0.5f}},        {MeshKind::Plane, BoxShape{{1, 0.02f, 1}}},
      {MeshKind::Quad, BoxShape{{1, 1, 0.02f}}},    {MeshKind::Cylinder, CylinderShape{1.0f, 0.5f}},
      {MeshKind::Torus, CylinderShape{0.3f, 0.5f}}, {MeshKind::Pyramid, BoxShape{{1, 1, 1}}},
  };
  // Counts objects, not cases: it goes up once per entry, so the names run from "Shaped 0" to
  // "Shaped 15". The trace takes the count at the start of a case, so a trace of 6 means the
  // fourth one, the plane.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    for (const char* entry : {"add_physics", "add_collider"}) {
      // Each entry needs a fresh object. The physics entry adds a collider as well, and with that
      // present the collider entry would be disabled.
      const Entity e = select_new("Shaped " + std::to_string(i++));
      if (c.mesh) {
        zem_gamesys::Model model = default_model();
        model.mesh = *c.mesh;
        // An imported mesh plays no part.
        model.mesh_asset = "models/statue.zmodel";
        // Inserted before the click, because the shape is chosen when the entry adds the collider
        // and isn't corrected here later.
        world().insert(e, model);
      }
      add(entry);
      // Stops the test if there is no collider, as the next line dereferences it.
      ASSERT_TRUE(world().has<Collider>(e)) << entry;
      EXPECT_EQ(world().get<Collider>(e)->shape, c.shape) << entry;
    }
  }
}

// Clicks entries whose components are already there and checks that neither value is replaced,
// then checks that the physics entry still works when just its body is missing.
TEST_F(AddComponent, EntriesOfPresentComponentsStayDisabled) {
  const Entity e = select_new("Full");
  // No mesh kind leads to a sphere of radius 3, so a collider put back to its default would show
  // up in the comparison. The model's colour below is changed for the same reason.
  Collider existing = collider_of(SphereShape{3.0f});
  world().insert(e, existing);
  zem_gamesys::Model model = default_model();
  model.color = {0.1f, 0.2f, 0.3f, 1.0f};
  world().insert(e, model);
  // Opened once for the whole test: the three clicks that follow rely on the menu staying open.
  panel.click("add_component_menu");
  // If the entry were hidden, the clicks below would prove nothing about disabled entries, so the
  // test stops here.
  ASSERT_TRUE(panel.shows("add_model")) << "a present component's entry still shows";
  // A click on a disabled entry does nothing and leaves the menu open.
  panel.click("add_model");
  panel.click("add_collider");
  EXPECT_EQ(world().get<zem_gamesys::Model>(e)->color, model.color);
  EXPECT_EQ(*world().get<Collider>(e), existing);
  // No body yet shows that neither click had the effect of the physics entry, which is tested
  // next.
  EXPECT_FALSE(world().has<RigidBody>(e));
  // Physics adds the body and keeps the collider.
  panel.click("add_physics");
  EXPECT_EQ(*world().get<RigidBody>(e), kAddedBody);
  EXPECT_EQ(*world().get<Collider>(e), existing);
}

// Checks the same table as the click test through the function itself, with no project or menu
// involved. If this passes and the click test fails, look at how the menu finds the model or adds
// the component.
TEST(DefaultColliderShape, ByTheModelsMesh) {
  namespace ph = zem_gamesys::physics;
  EXPECT_EQ(default_collider(std::nullopt).shape, ph::ColliderShape(ph::BoxShape{{1, 1, 1}}));
  using M = zem_gamesys::MeshKind;
  const std::pair<M, ph::ColliderShape> cases[] = {
      {M::Cube, ph::BoxShape{{1, 1, 1}}},           {M::Sphere, ph::SphereShape{0.5f}},
      {M::Plane, ph::BoxShape{{1, 0.02f, 1}}},      {M::Quad, ph::BoxShape{{1, 1, 0.02f}}},
      {M::Cylinder, ph::CylinderShape{1.0f, 0.5f}}, {M::Torus, ph::CylinderShape{0.3f, 0.5f}},
      {M::Pyramid, ph::BoxShape{{1, 1, 1}}},
  };
  // The mesh is printed as a number, its place in the enumeration, to tell which case failed.
  for (const auto& [mesh, shape] : cases) EXPECT_EQ(default_collider(mesh).shape, shape) << static_cast<int>(mesh);
}

}  // namespace
}  // namespace zem_editor
