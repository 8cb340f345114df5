// One small scene with every kind of draw: its draw lists, batches, frame
// uniforms and picks are compared against values worked out by hand.
#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_projection.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "zem_core/time.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_particles/particles.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/testing/temp_project.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace draw = zem_render::draw;
namespace ma = zem_render::model_asset;
using zem_ecs::Entity;
using zem_render::InstanceData;
using zem_render::MeshKind;

// sRGB to linear of the colours used below.
constexpr float kLin076 = 0.5382355f, kLin066 = 0.3931231f, kLin065 = 0.3800563f, kLin025 = 0.0508761f;
// The digits in a name are hundredths of the sRGB value: 0.85 gives ((0.85 + 0.055) / 1.055)^2.4,
// about 0.692.
constexpr float kLin085 = 0.6920711f, kLin095 = 0.8900054f;

glm::mat4 at(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), {x, y, z}); }

// Reads both records as 32 floats: 16 for the matrix and 4 for each of the four vectors.
// EXPECT_FLOAT_EQ takes -0 and 0 as equal, so a sign that matters needs a check of its own, as the
// first cube's extra.x gets.
void expect_instance(const InstanceData& actual, const InstanceData& expected, const char* what) {
  const auto* a = reinterpret_cast<const float*>(&actual);
  const auto* e = reinterpret_cast<const float*>(&expected);
  for (int i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(a[i], e[i]) << what << " float " << i;
}

// Compares bits, so 0.0 and -0.0 differ and no rounding is allowed. Fields a test does not set
// must equal those of a new Frame. The byte offset in the message leads to the field.
void expect_same_bytes(const zem_render::Frame& actual, const zem_render::Frame& expected) {
  const auto* a = reinterpret_cast<const unsigned char*>(&actual);
  const auto* e = reinterpret_cast<const unsigned char*>(&expected);
  for (std::size_t i = 0; i < sizeof(zem_render::Frame); i += 4) {
    EXPECT_EQ(std::memcmp(a + i, e + i, 4), 0) << "byte " << i << ": " << *reinterpret_cast<const float*>(a + i)
                                               << " vs " << *reinterpret_cast<const float*>(e + i);
  }
}

InstanceData instance(glm::mat4 model, glm::vec4 color, glm::vec4 extra, glm::vec4 surface,
                      glm::vec4 emission = glm::vec4(0.0f)) {
  return InstanceData{model, color, extra, surface, emission};
}

// Each z gives a mesh of its own, so baked frame f starts at index 3 * f in the loaded geometry.
std::vector<zem_render::MeshVertex> flat_triangle(float z) {
  return {{{0, 0, z}, {0, 0, 1}, {0, 0}}, {{1, 0, z}, {0, 0, 1}, {1, 0}}, {{0, 1, z}, {0, 0, 1}, {0, 1}}};
}

// Holds a world, a project on disk and a model cache, built anew for each test. The order of
// spawning is part of the expectations, as opaque draws must come out in it. The camera sits at z
// = 10 and looks along -Z, so an entity's depth is 10 minus its z.
class SceneFixture : public testing::Test {
protected:
  void SetUp() override {
    // copy_file does not create missing folders, so this has to come first.
    std::filesystem::create_directories(project.root() / "models");
    std::filesystem::copy_file("/usr/share/assimp/models/OBJ/box.obj", project.root() / "models/box.obj");
    ma::Material red;
    red.color = {1, 0, 0, 1};
    red.texture = "texture-0.ztex";
    std::vector<ma::BakedFrame> frames(3);
    for (int f = 0; f < 3; ++f) frames[f].slots = {flat_triangle(static_cast<float>(f))};
    // The clip covers frames 1 and 2, and the rest frame is 0. At 0.3 s, 0.3 x 4 = 1.2 is step 1,
    // so frame 1 + 1 = 2 is drawn; a draw that ignored the clock would show a different frame.
    auto written = ma::write_model_asset(project.resources(), "models/anim/geometry.zmodel", {red}, frames,
                                         {ma::Clip{"Spin", 4.0, 1, 2}}, 0, {});
    ASSERT_TRUE(written) << written.error().to_string();

    world.insert_resource(project.resources());
    zem_core::Time time;
    time.elapsed = 0.3;  // 0.3 s x 4 fps: second frame of the clip
    world.insert_resource(time);

    camera = spawn("camera", {0, 0, 10});
    world.insert(camera, zem_gamesys::Camera{zem_gamesys::Perspective{50.0f, 0.05f, 500.0f}});
    cube = spawn("cube", {0, 0, 0});
    world.insert(cube, zem_gamesys::Model{});
    sphere = spawn("sphere", {3, 0, 0});
    zem_gamesys::Model sphere_model;
    sphere_model.mesh = MeshKind::Sphere;
    world.insert(sphere, sphere_model);
    box = spawn("box", {-3, 0, 0});
    zem_gamesys::Model box_model;
    box_model.mesh_asset = "models/box.obj";
    world.insert(box, box_model);
    animated = spawn("animated", {0, 0, -5});
    zem_gamesys::Model anim_model;
    anim_model.mesh_asset = "models/anim/geometry.zmodel";
    anim_model.color = glm::vec4(1.0f);
    world.insert(animated, anim_model);
    // Spawned after two other models, so the two plain cubes are not neighbours and batching has
    // to bring them together.
    cube2 = spawn("cube2", {0, 0, -2});
    world.insert(cube2, zem_gamesys::Model{});

    sprite = spawn("sprite", {2, 1, 2});
    zem_gamesys::Sprite s;
    s.size = {2, 1};
    s.flip_x = true;
    world.insert(sprite, s);
    water = spawn("water", {0, -1, 0});
    world.insert(water, zem_render::Water{});
    terrain = spawn("terrain", {0, -2, 0});
    zem_gamesys::terrain::Terrain t;
    t.size = 20.0f;
    t.resolution = 3;
    // Resolution 3 needs 3 x 3 = 9 heights. All are 0, so the ground lies flat at the entity's y
    // of -2.
    t.heights.assign(9, 0.0f);
    world.insert(terrain, t);

    sun = spawn("sun", {0, 10, 0});
    zem_gamesys::Light sun_light;
    sun_light.color = {1, 1, 1};
    sun_light.intensity = 2.0f;
    world.insert(sun, sun_light);
    point = spawn("point", {1, 2, 3});
    zem_gamesys::Light point_light;
    point_light.kind = zem_gamesys::LightKind::Point;
    point_light.color = {1, 0.5f, 0.25f};
    point_light.range = 5.0f;
    point_light.cast_shadows = false;
    world.insert(point, point_light);
    spot = spawn("spot", {0, 4, 0});
    zem_gamesys::Light spot_light;
    spot_light.kind = zem_gamesys::LightKind::Spot;
    spot_light.color = {0, 1, 0};
    spot_light.cone_angle = 60.0f;
    spot_light.cast_rays = true;
    spot_light.shadow_bias = 0.05f;
    spot_light.shadow_strength = 0.5f;
    spot_light.shadow.receiver_layers = 0x01000001u;  // bit 24 and bit 0
    world.insert(spot, spot_light);

    sparks = spawn("sparks", {0, 3, 0});
    world.insert(sparks, zem_gamesys::particles::ParticleEmitter{});
    zem_particles::ParticleState state;
    // The third value lowers the alpha: the draw list test expects 1 - 0.25 = 0.75 and 1 - 0.5 =
    // 0.5.
    state.live_particles = {{{0, 3, 1}, {0, 0, 0}, 0.25f, 1.0f}, {{0, 3, -1}, {0, 0, 0}, 0.5f, 1.0f}};
    world.insert(sparks, state);

    // Loads both files before any test runs, since index ranges and the box's bounds are looked up
    // in this cache.
    models.refresh(project.resources(), "models/box.obj");
    models.refresh(project.resources(), "models/anim/geometry.zmodel");
  }

  Entity spawn(const char* name, glm::vec3 position) {
    zem_scene::Transform t;
    t.translation = position;
    return zem_scene::spawn_named(world, name, t);
  }

  // Ghosting moves the sphere from the opaque list to the blended one. The overlay lies at depth
  // 110, behind everything else, to show that overlays are not sorted with the rest.
  draw::RenderView view(float aspect) {
    auto v = draw::camera_matrices(world, camera, aspect);
    EXPECT_TRUE(v);
    v->selected = {cube};
    v->ghosted = {sphere};
    v->overlays = {draw::OverlayMesh{at(0, 0, -100), {1, 0, 0, 0.5f}, MeshKind::Torus}};
    return *v;
  }

  zem_render::testing::TempProject project;
  zem_ecs::World world;
  zem_render::ModelCache models;
  Entity camera, cube, sphere, box, animated, cube2, sprite, water, terrain, sun, point, spot, sparks;
};

TEST_F(SceneFixture, DrawListsInOrderWithTheirInstanceRecords) {
  const draw::RenderView v = view(2.0f);
  const auto res = project.resources();
  const draw::DrawLists lists = draw::build_draw_lists(world, v, &res, models);
  const glm::vec4 model_color{kLin076, kLin066, 1.0f, 1.0f};

  // Cube, box, animated model and second cube, in spawning order. The ghosted sphere is missing
  // because it is blended, and the terrain has a list of its own.
  ASSERT_EQ(lists.opaque.size(), 4u);
  EXPECT_EQ(lists.opaque[0].mesh, draw::MeshSource(draw::source::Primitive{MeshKind::Cube}));
  EXPECT_FALSE(lists.opaque[0].index_count);
  expect_instance(lists.opaque[0].instance, instance(at(0, 0, 0), model_color, {-0.0f, -0.0f, 1, 0}, {0, 0, 0, 1}),
                  "cube");
  EXPECT_TRUE(std::signbit(lists.opaque[0].instance.extra.x));  // one-sided: back faces culled
  EXPECT_EQ(lists.opaque[1].mesh, draw::MeshSource(draw::source::Asset{"models/box.obj"}));
  EXPECT_EQ(lists.opaque[1].index_count, 36u);
  expect_instance(lists.opaque[1].instance, instance(at(-3, 0, 0), model_color, {0, 0, 0, 0}, {0, 0, 0, 1}), "obj");
  EXPECT_EQ(lists.opaque[2].mesh, draw::MeshSource(draw::source::Asset{"models/anim/geometry.zmodel"}));
  EXPECT_EQ(lists.opaque[2].first_index, 6u);  // frame 2: third distinct mesh
  EXPECT_EQ(lists.opaque[2].index_count, 3u);
  EXPECT_EQ(lists.opaque[2].texture, "models/anim/texture-0.ztex");
  expect_instance(lists.opaque[2].instance, instance(at(0, 0, -5), {1, 0, 0, 1}, {0, 0, 0, 0}, {0.5f, 0, 1, 1}),
                  "zmodel");
  EXPECT_EQ(lists.opaque[3].mesh, lists.opaque[0].mesh);
  for (const auto& d : lists.opaque) EXPECT_EQ(d.kind, draw::DrawKind::Opaque);

  ASSERT_EQ(lists.terrains.size(), 1u);
  EXPECT_EQ(lists.terrains[0].entity, terrain);
  expect_instance(lists.terrains[0].instance, instance(at(0, -2, 0), glm::vec4(1), {0, 0, 0, 0}, {0, 0, 0, 1}),
                  "terrain");

  // Far to near; the sphere (a model part) and the water share depth -10
  // and keep their order of appending; the overlay comes last though far.
  ASSERT_EQ(lists.blended.size(), 6u);
  const glm::vec4 spark{1.0f, kLin065, kLin025, 0.0f};
  // The scale goes on the diagonal and the position replaces the last column. No rotation is
  // needed, as the camera is not turned.
  auto billboard = [](glm::vec3 p, float s) {
    glm::mat4 m = glm::scale(glm::mat4(1.0f), glm::vec3(s));
    m[3] = glm::vec4(p, 1.0f);
    return m;
  };
  // Depths from the camera: far particle 11, sphere 10, water 10, near particle 9, sprite 8.
  // Sorted by depth alone, the overlay would stand first.
  EXPECT_EQ(lists.blended[0].kind, draw::DrawKind::Billboard);
  expect_instance(lists.blended[0].instance,
                  instance(billboard({0, 3, -1}, 0.15f), spark + glm::vec4(0, 0, 0, 0.5f), {0, 0, 0, 1}, {1, 0, 0, 0}),
                  "far particle");
  EXPECT_EQ(lists.blended[1].kind, draw::DrawKind::Blended);
  EXPECT_EQ(lists.blended[1].mesh, draw::MeshSource(draw::source::Primitive{MeshKind::Sphere}));
  expect_instance(lists.blended[1].instance,
                  instance(at(3, 0, 0), {kLin076, kLin066, 1.0f, 0.32f}, {0, 0, 0, 0}, {0, 0, 0, 0}), "ghosted sphere");
  EXPECT_EQ(lists.blended[2].mesh, draw::MeshSource(draw::source::WaterGrid{}));
  expect_instance(lists.blended[2].instance,
                  instance(at(0, -1, 0) * glm::scale(glm::mat4(1.0f), {10, 1, 10}), {0, 0, 0, 0.75f}, glm::vec4(0),
                           {0.15f, 1, 1, 0.8f}, {kLin085, 1.0f, kLin095, 0}),
                  "water");
  expect_instance(lists.blended[3].instance,
                  instance(billboard({0, 3, 1}, 0.15f), spark + glm::vec4(0, 0, 0, 0.75f), {0, 0, 0, 1}, {1, 0, 0, 0}),
                  "near particle");
  EXPECT_EQ(lists.blended[4].kind, draw::DrawKind::Billboard);
  expect_instance(
      lists.blended[4].instance,
      instance(at(2, 1, 2) * glm::scale(glm::mat4(1.0f), {2, 1, 1}), glm::vec4(1), {1, 0, 0, 1}, glm::vec4(0)),
      "sprite");
  EXPECT_EQ(lists.blended[5].mesh, draw::MeshSource(draw::source::Primitive{MeshKind::Torus}));
  expect_instance(lists.blended[5].instance, instance(at(0, 0, -100), {1, 0, 0, 0.5f}, {-1, 0, 0, 1}, glm::vec4(0)),
                  "overlay");

  // With true, equal draws merge even when they are apart: cube2, fourth in the list, moves to
  // instance 1 beside the first cube, the box gets 2 and the animated model 3. The blended call
  // below passes false, because blending gives the right picture only if the far-to-near order is
  // kept.
  const draw::BatchList opaque = draw::batch_draws(lists.opaque, true);
  ASSERT_EQ(opaque.batches.size(), 3u);
  EXPECT_EQ(opaque.batches[0].instance_count, 2u);  // both cubes
  EXPECT_EQ(opaque.batches[1].first_instance, 2u);
  EXPECT_EQ(opaque.instances[1], lists.opaque[3].instance);
  EXPECT_EQ(opaque.instances[3], lists.opaque[2].instance);
  const draw::BatchList blended = draw::batch_draws(lists.blended, false);
  // Only neighbours merge: the near particle and the untextured sprite
  // share quad, texture and kind; the two particles do not touch.
  ASSERT_EQ(blended.batches.size(), 5u);
  EXPECT_EQ(blended.batches[3].instance_count, 2u);
  // The merged pair takes instances 3 and 4, which puts the overlay at 5.
  EXPECT_EQ(blended.batches[4].first_instance, 5u);
  EXPECT_EQ(blended.instances[4], lists.blended[4].instance);
}

TEST_F(SceneFixture, FrameUniformBytes) {
  const draw::RenderView v = view(2.0f);
  zem_render::Frame expected;
  // fov 50 at aspect 2, near 0.05, far 500.
  glm::mat4 proj(0.0f);
  // 1 / tan(25°) = 2.1445069 is the y scale, negated to turn y over, and half of it is the x scale
  // at aspect 2. The depth terms are -500 / 499.95 = -1.0001 and -0.05 x 500 / 499.95 = -0.050005.
  proj[0][0] = 1.0722535f;
  proj[1][1] = -2.1445069f;
  proj[2][2] = -1.0001f;
  proj[2][3] = -1.0f;
  proj[3][2] = -0.050005f;
  // The matrix is checked against the literals with a tolerance. From here on the test uses
  // v.projection itself, because rounded literals would break the bit comparison.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(v.projection[c][r], proj[c][r], 1e-6f);
  // The view matrix is the inverse of the camera's placement: moving by -10 undoes its z of 10.
  expected.view_proj = v.projection * at(0, 0, -10);
  expected.inv_view_proj = glm::inverse(expected.view_proj);
  expected.camera_pos = {0, 0, 10, 1};
  // Directions are the negated local Z axis: -0 where the axis has 0.
  expected.light_dir = {-0.0f, -0.0f, -1, 0};
  expected.light_color = {2, 2, 2, 1};
  expected.params = {1, 0, 0, 80};
  // The array holds the point and the spot light; the sun goes into light_dir and light_color
  // instead. The -1 in the last vector stays until apply_volume_channels gives that light a
  // channel.
  expected.lights[0] = {{1, 2, 3, 5}, {-0.0f, -0.0f, -1, 0}, {1, 0.5f, 0.25f, 2}, {0.02f, 1, -1, 0}};
  expected.lights[1] = {
      {0, 4, 0, 12}, {-0.0f, -0.0f, -1, std::cos(60.0f * 0.017453292f * 0.5f)}, {0, 1, 0, 3.5f}, {0.05f, 0.5f, -1, 0}};
  expected.sky_top = {0.08f, 0.16f, 0.35f, 0};
  expected.sky_horizon = {0.55f, 0.70f, 0.95f, 0};
  expected.sky_bottom = {0.03f, 0.04f, 0.08f, 1};
  expected.sky_sun = {0.30f, 0.80f, 0.20f, 0};
  expected.ray_flags = {0, 0, 0.02f, 1};
  expected.volumetric_flags = {0, 1, 0, 0};
  expected.volume = {0, -1, 0, 0};
  // Compared once before channels are applied, so the second comparison shows that only volume and
  // the spot light's shadow_params change.
  zem_render::Frame frame = draw::build_frame(world, v);
  expect_same_bytes(frame, expected);
  // cone_angle is the full angle, so the cosine is that of 30 degrees. The literal checks the
  // result apart from the formula used in `expected`.
  EXPECT_EQ(frame.lights[1].direction_outer.w, 0.8660254f);

  // The spot light's mask has bit 24 and bit 0: bit 0 must survive the
  // conversion (as a float of the whole mask it would be lost).
  const draw::VolumeChannel channels[] = {{spot, 2}, {sun, 0}};
  draw::apply_volume_channels(frame, world, channels);
  // The sun's channel 0 goes into the frame's volume, the spot light's 2 into its own record. The
  // masks come out as 16-bit values, which a float holds exactly: 0x01000001 becomes 1, while the
  // whole value, 16777217, would round to 16777216.
  expected.volume = {1, 0, 65535, 0};
  expected.lights[1].shadow_params = {0.05f, 0.5f, 2, 1};
  expect_same_bytes(frame, expected);
  EXPECT_EQ(static_cast<std::uint32_t>(frame.lights[1].shadow_params.w) & 1u, 1u);
}

TEST_F(SceneFixture, PickingTwoScreenPoints) {
  const draw::RenderView v = view(16.0f / 9.0f);
  const glm::mat4 vp = draw::camera_view_proj(v);
  // The eye stays where the camera was; the camera object itself, which is
  // pickable, moves out of the way.
  world.get_mut<zem_scene::GlobalTransform>(camera)->matrix = at(50, 50, 50);
  // Straight ahead: the selected cube at distance 9.5 hides cube2 and the
  // animated model behind it.
  auto centre = draw::pick_entity(world, draw::screen_to_ray(vp, 0, 0));
  ASSERT_TRUE(centre);
  EXPECT_EQ(*centre, cube);
  // Toward the OBJ box: its bounds come from the file.
  const glm::vec4 clip = vp * glm::vec4(-3, 0.2f, 0.5f, 1);
  // Dividing by w turns the clip position into the screen coordinates that screen_to_ray takes,
  // where (0, 0) is the centre.
  auto left = draw::pick_entity(world, draw::screen_to_ray(vp, clip.x / clip.w, clip.y / clip.w), &models);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, box);
  // Low in the view the flat terrain at y = -2 is hit (the water is never
  // picked).
  const glm::vec4 low = vp * glm::vec4(-6, -2, 4, 1);
  // The ray from (0, 0, 10) to (-6, -2, 4) passes the water's height at (-3, -1, 7), before it
  // reaches the ground.
  EXPECT_EQ(draw::pick_entity(world, draw::screen_to_ray(vp, low.x / low.w, low.y / low.w)), terrain);
}

}  // namespace
