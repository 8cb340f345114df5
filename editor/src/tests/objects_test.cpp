/*
 * Checks what adding an object to an editor scene yields and where the camera goes when objects
 * are framed. Each test builds a fresh EditorState and EditorView, sets the view camera's target,
 * and passes view_place(view) to add_object, so the target decides where the object lands. The new
 * entity is then read back from state.app->world: its transform, components, selection and place
 * among the roots or children. The framing tests go the other way, from objects in the world back
 * to the view camera, either as a goal stored in camera.framing or as a direct change of target
 * and distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/transform.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/testing/scene_checks.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;

using testing::kDefaultClear;
using testing::name_of;
using testing::near;
using testing::root_orders;
using testing::sequence;
using testing::translation_of;

// Counts of the kind-giving components on an entity, so a row can say
// "only these".
std::set<std::string> kind_components(const World& world, Entity e) {
  // Only these six components are looked for, so an unexpected component of another type goes
  // unnoticed. A plain Entity gives the empty set, which its row expects.
  std::set<std::string> out;
  if (world.has<zem_gamesys::Model>(e)) out.insert("Model");
  if (world.has<zem_gamesys::Sprite>(e)) out.insert("Sprite");
  if (world.has<zem_gamesys::Camera>(e)) out.insert("Camera");
  if (world.has<zem_gamesys::Light>(e)) out.insert("Light");
  if (world.has<zem_gamesys::terrain::Terrain>(e)) out.insert("Terrain");
  if (world.has<zem_gamesys::audio::AudioSource>(e)) out.insert("AudioSource");
  return out;
}

// The expected Model is written out field by field and later compared as a whole with ==, so a
// changed default in add_object fails the row. Only the mesh and colour differ between the rows;
// Plane passes its own darker colour.
zem_gamesys::Model primitive(zem_gamesys::MeshKind mesh, glm::vec4 color = {0.76f, 0.66f, 1.0f, 1.0f}) {
  zem_gamesys::Model m;
  m.mesh = mesh;
  m.mesh_asset = "";
  m.animation = "";
  m.animation_speed = 1.0f;
  m.animation_loop = true;
  m.animation_enabled = true;
  m.color = color;
  m.texture = "";
  m.fragment_shader = "";
  m.unlit = false;
  m.visible = true;
  return m;
}

// One row of the table: the kind to add, its numeric code, and what the new entity must look like.
// A NaN in translation.x means the position has no fixed value and is left to check.
struct KindCase {
  ObjectKind kind;
  std::uint8_t code;
  std::string name;
  glm::vec3 translation;
  glm::vec3 scale;
  std::set<std::string> components;
  // May be null when the row has nothing more to test. It receives the editor camera because the
  // Camera row works out its expected position from the view.
  std::function<void(const World&, Entity, const EditorCamera&)> check;
};

TEST(AddObject, EachKindLandsWhereItShouldWithItsComponents) {
  using zem_gamesys::MeshKind;
  // The expected Model is captured by value: the returned lambda is stored in the table and runs
  // after this call has ended, when a reference to the parameter would dangle.
  const auto model_is = [](zem_gamesys::Model expected) {
    return [expected](const World& w, Entity e, const EditorCamera&) {
      EXPECT_EQ(*w.get<zem_gamesys::Model>(e), expected);
    };
  };
  const glm::vec3 at{1.0f, 0.5f, -3.0f};  // the target (1.4, 0.2, -2.5) on whole numbers, y 0.5
  const glm::vec3 one{1.0f};
  // The codes run from 0 to 7 and from 9 to 14; the gap at 8 is tested after the loop. The Plane
  // row keeps the rounded x and z but sits at y 0, while Camera (2D), Light and Terrain ignore the
  // target and have fixed positions.
  const std::vector<KindCase> cases = {
      {ObjectKind::Cube, 0, "Cube", at, one, {"Model"}, model_is(primitive(MeshKind::Cube))},
      {ObjectKind::Sphere, 1, "Sphere", at, one, {"Model"}, model_is(primitive(MeshKind::Sphere))},
      {ObjectKind::Plane,
       2,
       "Plane",
       {1.0f, 0.0f, -3.0f},
       {10.0f, 1.0f, 10.0f},
       {"Model"},
       model_is(primitive(MeshKind::Plane, {0.25f, 0.22f, 0.33f, 1.0f}))},
      {ObjectKind::Quad, 3, "Quad", at, one, {"Model"}, model_is(primitive(MeshKind::Quad))},
      {ObjectKind::Cylinder, 4, "Cylinder", at, one, {"Model"}, model_is(primitive(MeshKind::Cylinder))},
      {ObjectKind::Torus, 5, "Torus", at, one, {"Model"}, model_is(primitive(MeshKind::Torus))},
      {ObjectKind::Pyramid, 6, "Pyramid", at, one, {"Model"}, model_is(primitive(MeshKind::Pyramid))},
      {ObjectKind::Entity, 7, "Entity", at, one, {}, nullptr},
      {ObjectKind::Sprite,
       9,
       "Sprite",
       at,
       one,
       {"Sprite"},
       [](const World& w, Entity e, const EditorCamera&) {
         const zem_gamesys::Sprite s = *w.get<zem_gamesys::Sprite>(e);
         EXPECT_EQ(s.size, glm::vec2(1.0f, 1.0f));
         EXPECT_EQ(s.color, glm::vec4(1.0f));
         EXPECT_EQ(s.texture, "");
         EXPECT_FALSE(s.flip_x || s.flip_y);
         EXPECT_TRUE(s.visible);
       }},
      {ObjectKind::Camera,
       10,
       "Camera",
       glm::vec3(NAN),
       one,
       {"Camera"},
       [](const World& w, Entity e, const EditorCamera& view) {
         const zem_scene::Transform t = *w.get<zem_scene::Transform>(e);
         // The eye orbits the target: with pitch 0 and yaw 0 it is at target + (0, 0, distance),
         // yaw swings it towards +X and pitch lifts it. Unlike the other kinds placed by the view,
         // nothing is rounded here.
         const glm::vec3 eye =
             view.target + view.distance * glm::vec3(std::cos(view.pitch) * std::sin(view.yaw), std::sin(view.pitch),
                                                     std::cos(view.pitch) * std::cos(view.yaw));
         EXPECT_TRUE(near(t.translation, eye));
         // Local -Z points at the target, +Y keeps up.
         const glm::vec3 forward = t.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
         EXPECT_TRUE(near(forward, glm::normalize(view.target - eye)));
         // The forward direction alone leaves the roll about it open, so an upside-down camera
         // would pass the check above; this one rules it out.
         EXPECT_GT((t.rotation * glm::vec3(0.0f, 1.0f, 0.0f)).y, 0.0f);
         const zem_gamesys::Camera c = *w.get<zem_gamesys::Camera>(e);
         // Both sides are Projection values, so the kind of projection is compared along with its
         // three numbers.
         EXPECT_EQ(c.projection, zem_gamesys::Projection(zem_gamesys::Perspective{50.0f, 0.05f, 500.0f}));
         EXPECT_EQ(c.clear_color, kDefaultClear);
         EXPECT_TRUE(c.active);
       }},
      {ObjectKind::Camera2D,
       11,
       "Camera (2D)",
       {0.0f, 0.0f, 10.0f},
       one,
       {"Camera"},
       [](const World& w, Entity e, const EditorCamera&) {
         // glm::quat takes w first, so this is the identity: the camera looks along -Z from z = 10
         // towards the XY plane.
         EXPECT_EQ(w.get<zem_scene::Transform>(e)->rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
         const zem_gamesys::Camera c = *w.get<zem_gamesys::Camera>(e);
         EXPECT_EQ(c.projection, zem_gamesys::Projection(zem_gamesys::Orthographic{10.0f, -100.0f, 100.0f}));
         EXPECT_EQ(c.clear_color, kDefaultClear);
         EXPECT_TRUE(c.active);
       }},
      {ObjectKind::Light,
       12,
       "Light",
       {0.0f, 4.0f, 0.0f},
       one,
       {"Light"},
       [](const World& w, Entity e, const EditorCamera&) {
         // The Y turn acts first: +Z turns 35° towards +X, then tips 50° down about X.
         const glm::quat q = w.get<zem_scene::Transform>(e)->rotation;
         const float y = glm::radians(35.0f), x = glm::radians(-50.0f);
         const glm::vec3 after_y{std::sin(y), 0.0f, std::cos(y)};
         // A turn by x about the X axis takes (a, 0, c) to (a, -sin(x)·c, cos(x)·c). With 35° and
         // -50° that is about (0.574, 0.628, 0.527): local +Z ends up pointing above the horizon
         // and -Z below it. The opposite order of turns would give another vector.
         const glm::vec3 expected{after_y.x, -std::sin(x) * after_y.z, std::cos(x) * after_y.z};
         EXPECT_TRUE(near(q * glm::vec3(0.0f, 0.0f, 1.0f), expected));
         const zem_gamesys::Light l = *w.get<zem_gamesys::Light>(e);
         EXPECT_EQ(l.kind, zem_gamesys::LightKind::Directional);
         EXPECT_EQ(l.color, glm::vec3(1.0f, 0.97f, 0.94f));
         EXPECT_EQ(l.intensity, 1.0f);
         EXPECT_EQ(l.range, 12.0f);
         EXPECT_EQ(l.cone_angle, 45.0f);
         EXPECT_TRUE(l.cast_shadows);
         EXPECT_FALSE(l.cast_rays || l.cast_volumetric_shadows);
         EXPECT_EQ(l.shadow_bias, 0.02f);
         EXPECT_EQ(l.shadow_strength, 1.0f);
         EXPECT_EQ(l.volumetric_shadow_strength, 1.0f);
         EXPECT_EQ(l.shadow.intensity, 1.0f);
         EXPECT_EQ(l.shadow.max_distance, 0.0f);
         EXPECT_EQ(l.shadow.extrusion_distance, 0.0f);
         EXPECT_EQ(l.shadow.caster_layers, 0xFFFFu);
         EXPECT_EQ(l.shadow.receiver_layers, 0xFFFFu);
         EXPECT_EQ(l.shadow.volume_bias, 0.01f);
         EXPECT_TRUE(l.shadow.dynamic_updates && l.shadow.static_caching);
         EXPECT_EQ(l.shadow.debug, zem_gamesys::ShadowDebug::Off);
         // Ordinary shadows under the project's settings: the scene's technique, hard edges.
         EXPECT_EQ(l.shadow.technique, zem_gamesys::ShadowTechnique::Inherit);
         EXPECT_FALSE(l.shadow.soft.enabled);
       }},
      {ObjectKind::Terrain,
       13,
       "Terrain",
       {0.0f, 0.0f, 0.0f},
       one,
       {"Terrain"},
       [](const World& w, Entity e, const EditorCamera&) {
         const zem_gamesys::terrain::Terrain t = *w.get<zem_gamesys::terrain::Terrain>(e);
         EXPECT_EQ(t.size, 64.0f);
         EXPECT_EQ(t.resolution, 129u);
         // Asserted before the heights are scanned, because all_of is true for an empty range. A
         // failure leaves only this lambda, so the loop still goes on to the remaining rows.
         ASSERT_EQ(t.heights.size(), 129u * 129u);
         EXPECT_TRUE(std::ranges::any_of(t.heights, [](float h) { return h != 0.0f; })) << "hills were generated";
         // The upper bound is 1.45 × 6 = 8.7, with 0.001 for float rounding. The any_of check
         // above is needed as well, since flat ground at 0 would satisfy these bounds.
         EXPECT_TRUE(std::ranges::all_of(t.heights, [](float h) { return h >= 0.0f && h <= 1.45f * 6.0f + 1e-3f; }));
         EXPECT_EQ(t.sand, glm::vec4(0.86f, 0.80f, 0.62f, 1.0f));
         EXPECT_EQ(t.grass, glm::vec4(0.42f, 0.62f, 0.36f, 1.0f));
         EXPECT_EQ(t.rock, glm::vec4(0.5f, 0.46f, 0.52f, 1.0f));
         EXPECT_EQ(t.snow, glm::vec4(0.96f, 0.96f, 1.0f, 1.0f));
         EXPECT_EQ(t.sand_height, -0.6f);
         EXPECT_EQ(t.snow_height, 7.0f);
         EXPECT_TRUE(t.collide);
       }},
      {ObjectKind::Sound,
       14,
       "Sound",
       at,
       one,
       {"AudioSource"},
       [](const World& w, Entity e, const EditorCamera&) {
         const zem_gamesys::audio::AudioSource a = *w.get<zem_gamesys::audio::AudioSource>(e);
         EXPECT_EQ(a.clip, "");
         EXPECT_EQ(a.volume, 1.0f);
         EXPECT_EQ(a.pitch, 1.0f);
         EXPECT_FALSE(a.looping);
         EXPECT_TRUE(a.play_on_start);
         EXPECT_TRUE(a.spatial);
         EXPECT_EQ(a.min_distance, 1.0f);
         EXPECT_EQ(a.max_distance, 20.0f);
         EXPECT_EQ(a.rolloff, zem_gamesys::audio::Rolloff::Inverse);
       }},
  };

  EditorState state = new_editor_state();

  EditorView view;
  // The -2.5 is chosen to hit the rounding rule: halves go away from zero, so z becomes -3, while
  // 1.4 simply becomes 1.
  view.camera.target = {1.4f, 0.2f, -2.5f};
  World& world = state.app->world;
  // Added before the table runs, so that the front of the root list is known and even the first
  // row has to append behind something.
  const Entity first = add_object(state, ObjectKind::Cube, std::nullopt, view_place(view));
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(object_kind_from_code(c.code), c.kind);
    const Entity e = add_object(state, c.kind, std::nullopt, view_place(view));
    EXPECT_EQ(state.selection, e);
    // The Cube row runs while another Cube is already in the scene, so this also shows that a
    // repeated name gets no suffix.
    EXPECT_EQ(name_of(world, e), c.name);
    const zem_scene::Transform t = *world.get<zem_scene::Transform>(e);
    // Only the Camera row has NaN here; comparing with it would fail whatever the position, as NaN
    // equals nothing.
    if (!std::isnan(c.translation.x)) {
      EXPECT_TRUE(near(t.translation, c.translation)) << t.translation.x;
    }
    EXPECT_EQ(t.scale, c.scale);
    EXPECT_EQ(kind_components(world, e), c.components);
    if (c.check) c.check(world, e, view.camera);
    // The new object is the last root, and the roots have no gaps.
    const auto roots = zem_scene::root_entities(world);
    EXPECT_EQ(roots.front(), first);
    EXPECT_EQ(roots.back(), e);
    EXPECT_EQ(root_orders(world), sequence(static_cast<std::uint32_t>(roots.size())));
    // No frame has run since the add, so add_object itself must leave the global matrix up to
    // date. For a root it equals the matrix of the local transform.
    EXPECT_TRUE(near(world.get<zem_scene::GlobalTransform>(e)->matrix, zem_scene::transform_to_matrix(t)));
  }
  // 8 lies in the gap of the table and 15 just past its end; both must give no kind instead of a
  // neighbouring one.
  EXPECT_EQ(object_kind_from_code(8), std::nullopt);
  EXPECT_EQ(object_kind_from_code(15), std::nullopt);
}

TEST(AddObject, In2dTheTargetIsRoundedHalvesAwayFromZero) {
  EditorState state = new_editor_state();
  EditorView view;
  view.camera.two_d = true;
  view.camera.target = {2.5f, -1.5f, 7.0f};
  const Entity e = add_object(state, ObjectKind::Sprite, std::nullopt, view_place(view));
  // Each coordinate rules out another rounding: half-to-even would turn 2.5 into 2, and half-up
  // would turn -1.5 into -1. The target's z of 7 is dropped for 0.
  EXPECT_EQ(translation_of(state.app->world, e), glm::vec3(3.0f, -2.0f, 0.0f));

  // A 2D camera sits 50 above the target and looks at the ground under it.
  const Entity camera = add_object(state, ObjectKind::Camera, std::nullopt, view_place(view));
  const zem_scene::Transform t = *state.app->world.get<zem_scene::Transform>(camera);
  // The x and y keep their fractions, unlike the sprite's, and z is 50 rather than 57, so the
  // target's z plays no part.
  EXPECT_TRUE(near(t.translation, {2.5f, -1.5f, 50.0f}));
  EXPECT_TRUE(near(t.rotation * glm::vec3(0.0f, 0.0f, -1.0f), {0.0f, 0.0f, -1.0f}));
}

TEST(AddObject, AChildStartsAtItsParentsOriginAsItsLastChild) {
  EditorState state = new_editor_state();
  EditorView view;
  World& world = state.app->world;
  view.camera.target = {5.0f, 0.0f, 0.0f};
  const Entity a = add_object(state, ObjectKind::Cube, std::nullopt, view_place(view));
  const Entity b = add_object(state, ObjectKind::Cube, std::nullopt, view_place(view));
  const Entity older = add_object(state, ObjectKind::Entity, a, view_place(view));
  const Entity sphere = add_object(state, ObjectKind::Sphere, a, view_place(view));
  EXPECT_EQ(state.selection, sphere);
  EXPECT_EQ(zem_scene::children_of(world, a), (std::vector<Entity>{older, sphere}));
  EXPECT_EQ(translation_of(world, sphere), glm::vec3(0.0f));
  // Column 3 of the matrix holds the world position. The parent stands at (5, 0.5, 0) and the
  // child adds nothing; had the view's place been used as the local position, this would read (10,
  // 1, 0).
  EXPECT_TRUE(near(glm::vec3(world.get<zem_scene::GlobalTransform>(sphere)->matrix[3]), {5.0f, 0.5f, 0.0f}));
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{a, b}));
  EXPECT_EQ(root_orders(world), sequence(2));
}

TEST(AddObject, AParentThatWentAwayGivesTheLastRootAtTheChildPosition) {
  EditorState state = new_editor_state();
  EditorView view;
  World& world = state.app->world;
  view.camera.target = {3.0f, 0.0f, 3.0f};
  const Entity gone = add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  const Entity kept = add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  delete_object(state, gone);
  // The deleted entity is passed as parent on purpose. The cube becomes a root but keeps the
  // child's origin, where a normal root add would have put it at (3, 0.5, 3).
  const Entity cube = add_object(state, ObjectKind::Cube, gone, view_place(view));
  const Entity light = add_object(state, ObjectKind::Light, gone, view_place(view));
  EXPECT_EQ(translation_of(world, cube), glm::vec3(0.0f));
  // The light's fixed height of 4 holds here too, so the fallback to the origin does not override
  // a kind's own position.
  EXPECT_EQ(translation_of(world, light), glm::vec3(0.0f, 4.0f, 0.0f));
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{kept, cube, light}));
  EXPECT_EQ(root_orders(world), sequence(3));
}

TEST(Framing, AnEmptyEntityFramesAtTheDistanceOfItsHalfCube) {
  EditorState state = new_editor_state();
  EditorView view;
  view.camera.target = {10.0f, 0.0f, 10.0f};
  const Entity e = add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  frame_selection(view, state);
  // Asserted because the lines below dereference the optional. frame_selection leaves a goal here,
  // whereas frame_all moves the camera directly.
  ASSERT_TRUE(view.camera.framing);
  // The half diagonal of a unit cube is 0.5 × √3 ≈ 0.866; divided by 0.38268346 and multiplied by
  // 1.15 it gives about 2.60, the rounded figure checked next.
  EXPECT_NEAR(view.camera.framing->distance, 0.5f * std::sqrt(3.0f) / 0.38268346f * 1.15f, 1e-4f);
  EXPECT_NEAR(view.camera.framing->distance, 2.60f, 0.005f);
  EXPECT_TRUE(near(view.camera.framing->centre, translation_of(state.app->world, e)));
  EXPECT_EQ(view.camera.framing->height, EditorCamera{}.height) << "the 2D height stays in 3D";
}

TEST(Framing, FrameAllWithoutModelsOrSpritesLeavesTheCamera) {
  EditorState state = new_editor_state();
  EditorView view;
  add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  add_object(state, ObjectKind::Plane, std::nullopt, view_place(view));  // planes do not count
  add_object(state, ObjectKind::Light, std::nullopt, view_place(view));
  // add_object selects what it adds, so without this the light would still be selected and
  // frame_selection would have something to frame.
  state.selection.reset();
  const EditorCamera before = view.camera;
  frame_all(view, state);
  EXPECT_EQ(view.camera, before);
  frame_selection(view, state);  // no selection: the same
  EXPECT_EQ(view.camera, before);
}

TEST(Framing, FrameAllPlacesTheCameraAtOnceAndEndsAnAnimation) {
  EditorState state = new_editor_state();
  EditorView view;
  view.camera.target = {20.0f, 0.0f, 0.0f};
  add_object(state, ObjectKind::Cube, std::nullopt, view_place(view));
  view.camera.target = {-20.0f, 0.0f, 0.0f};
  add_object(state, ObjectKind::Cube, std::nullopt, view_place(view));
  // Stands for an animation under way. frame_all has to clear it as well as set the camera, or the
  // old goal would remain beside the new placement.
  view.camera.framing = FramingGoal{{1, 2, 3}, 4, 5};
  frame_all(view, state);
  EXPECT_FALSE(view.camera.framing);
  // The cubes stand at x = 20 and x = -20, both at y 0.5, so the middle of their common box is (0,
  // 0.5, 0).
  EXPECT_TRUE(near(view.camera.target, {0.0f, 0.5f, 0.0f}));
  // Box x from -20.87 to 20.87, y and z ±0.87: half diagonal.
  const float radius = glm::length(glm::vec3(41.74f, 1.74f, 1.74f)) / 2.0f;
  // The radius comes to about 20.91, which makes the expected distance about 62.8.
  EXPECT_NEAR(view.camera.distance, radius / 0.38268346f * 1.15f, 1e-2f);

  // A single small object is framed at no less than the radius 1.5.
  EditorState small = new_editor_state();
  // A fresh state is needed because the two cubes in the first one would widen the box. With the
  // minimum radius the distance is 1.5 / 0.38268346 × 1.15, about 4.51.
  EditorView small_view;
  add_object(small, ObjectKind::Sprite);
  frame_all(small_view, small);
  EXPECT_NEAR(small_view.camera.distance, 1.5f / 0.38268346f * 1.15f, 1e-4f);
}

}  // namespace
}  // namespace zem_editor
