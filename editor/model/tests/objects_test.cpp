/*
 * Checks the editor's operations on scene objects and the queries it makes over them. The first
 * tests delete, duplicate and move objects, then read back the root order, the selection and the
 * transforms. The rest cover the sphere used to frame objects, the light theme's background,
 * terrain hits within stitch groups and a few list helpers. Queries that depend on world placement
 * read matrices that propagate_transforms computes, so tests that set transforms by hand call it
 * first. The last test needs a project on disk, because it loads a model file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/transform.hpp>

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

// Deleting an object takes its children along. The selection is on the child and not on the
// deleted object, so it has to be cleared for the whole subtree, and the roots left over are
// renumbered without a gap.
TEST(DeleteObject, DeletingTheSelectionsParentClearsItAndCloseTheRootGap) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity a = add_object(state, ObjectKind::Cube);
  const Entity b = add_object(state, ObjectKind::Cube);
  const Entity c = add_object(state, ObjectKind::Cube);
  const Entity d = add_object(state, ObjectKind::Cube);
  const Entity child = add_object(state, ObjectKind::Sphere, b);
  // Adding an object also selects it, which the test relies on here.
  ASSERT_EQ(state.selection, child);
  delete_object(state, b);
  EXPECT_FALSE(world.is_alive(b));
  EXPECT_FALSE(world.is_alive(child));
  EXPECT_EQ(state.selection, std::nullopt);
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{a, c, d}));
  EXPECT_EQ(root_orders(world), sequence(3));

  // Another object's deletion keeps the selection.
  state.selection = d;
  delete_object(state, a);
  EXPECT_EQ(state.selection, d);
  EXPECT_EQ(root_orders(world), sequence(2));
}

// The copy goes right after its original among the roots, not at the end, and brings new copies of
// the children with it.
TEST(DuplicateObject, TheCopyIsNamedAfterTheOriginalAndSelected) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity first = add_object(state, ObjectKind::Cube);
  const Entity lamp = add_object(state, ObjectKind::Light);
  world.get_mut<zem_scene::Name>(lamp)->text = "Lamp";
  const Entity bulb = add_object(state, ObjectKind::Sphere, lamp);
  const Entity last = add_object(state, ObjectKind::Cube);

  duplicate_object(state, lamp);
  ASSERT_TRUE(state.selection);
  const Entity copy = *state.selection;
  EXPECT_NE(copy, lamp);
  EXPECT_EQ(name_of(world, copy), "Lamp copy");
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{first, lamp, copy, last}));
  EXPECT_EQ(root_orders(world), sequence(4));
  const auto copied_children = zem_scene::children_of(world, copy);
  ASSERT_EQ(copied_children.size(), 1u);
  EXPECT_NE(copied_children[0], bulb);
  EXPECT_EQ(name_of(world, copied_children[0]), "Sphere") << "only the copied root is renamed";

  // The suffix is simply added again; a copy of a copy isn't numbered.
  duplicate_object(state, copy);
  EXPECT_EQ(name_of(world, *state.selection), "Lamp copy copy");
}

TEST(DuplicateObject, AnObjectThatWentAwayChangesNothing) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity a = add_object(state, ObjectKind::Cube);
  const Entity gone = add_object(state, ObjectKind::Cube);
  delete_object(state, gone);
  // Deleting the other object may have left nothing selected, so the test sets a selection that
  // the failed duplication must leave alone.
  state.selection = a;
  const std::size_t before = world.live_count();
  duplicate_object(state, gone);
  EXPECT_EQ(world.live_count(), before);
  EXPECT_EQ(state.selection, a);
}

TEST(ReparentObject, TheWorldMatrixIsKeptAcrossParents) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity first = add_object(state, ObjectKind::Cube);
  // The parent gets a turn and a shift, but the same scale of 2 on each axis. With uneven scale,
  // the object's new local matrix could contain shear, which a translation, rotation and scale
  // can't express, and the world matrix couldn't be kept.
  const Entity parent = add_object(state, ObjectKind::Entity);
  const Entity object = add_object(state, ObjectKind::Cube);
  *world.get_mut<zem_scene::Transform>(parent) =
      zem_scene::Transform{{4.0f, -2.0f, 1.0f}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))), {2, 2, 2}};
  *world.get_mut<zem_scene::Transform>(object) =
      zem_scene::Transform{{-1.0f, 3.0f, 2.0f}, glm::angleAxis(1.1f, glm::normalize(glm::vec3(0, 1, 1))), {0.5f, 3, 1}};
  // Computes the world matrices from the transforms just written; the matrix saved next is the one
  // that both moves must preserve.
  zem_scene::propagate_transforms(world);
  const glm::mat4 placed = world.get<zem_scene::GlobalTransform>(object)->matrix;

  reparent_object(state, object, parent, 0);
  EXPECT_EQ(zem_scene::children_of(world, parent), std::vector<Entity>{object});
  // Only roots carry a RootOrder, so it has to go when the object gets a parent.
  EXPECT_FALSE(world.has<zem_scene::RootOrder>(object));
  EXPECT_TRUE(near(world.get<zem_scene::GlobalTransform>(object)->matrix, placed, 1e-3f));
  EXPECT_FALSE(near(translation_of(world, object), {-1.0f, 3.0f, 2.0f})) << "the local transform was recomputed";

  // No parent means a move back to the roots, and index 0 puts the object ahead of the other two.
  reparent_object(state, object, std::nullopt, 0);
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{object, first, parent}));
  EXPECT_EQ(root_orders(world), sequence(3));
  // The tolerance allows for rounding, as the local transform has been worked out anew twice.
  EXPECT_TRUE(near(world.get<zem_scene::GlobalTransform>(object)->matrix, placed, 1e-3f));

  // Past the end among the roots means last.
  reparent_object(state, object, std::nullopt, 99);
  EXPECT_EQ(zem_scene::root_entities(world), (std::vector<Entity>{first, parent, object}));
}

// Four moves that must be refused: under its own child, under itself, under a deleted parent, and
// of a deleted object. The first two would make a loop in the hierarchy.
TEST(ReparentObject, UnderItsOwnDescendantOrAGoneParentNothingChanges) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity a = add_object(state, ObjectKind::Cube);
  const Entity child = add_object(state, ObjectKind::Cube, a);
  const Entity gone = add_object(state, ObjectKind::Cube);
  delete_object(state, gone);
  // Compares the whole collected scene, so a change to any object's place or order would show.
  const auto before = zem_gamesys::scene_file::collect_current_scene(world);
  reparent_object(state, a, child, 0);
  reparent_object(state, a, a, 0);
  reparent_object(state, a, gone, 0);
  reparent_object(state, gone, a, 0);
  EXPECT_EQ(zem_gamesys::scene_file::collect_current_scene(world), before);
}

// Each object stands for a cube around its position, and the result is the sphere around that
// cube. The cube's half side comes from the kind of object and its scale, with a different rule
// for each kind.
TEST(SceneBounds, EachKindOfObjectContributesItsOwnCube) {
  struct Case {
    std::string what;
    std::function<void(World&, Entity)> setup;
    glm::vec3 scale;
    // Half the cube's side, in world units. Shapes use the largest scale without its sign: the
    // torus with scale -3 gives 3 * 0.65 = 1.95.
    float radius;  // of the cube around the object
  };
  const std::vector<Case> cases = {
      {"nothing that gives bounds", [](World&, Entity) {}, {1, 1, 1}, 0.5f},
      {"cube shape", [](World& w, Entity e) { w.insert(e, zem_gamesys::Model{}); }, {1, 2, 1}, 2.0f * 0.87f},
      {"torus shape, mirrored",
       [](World& w, Entity e) {
         zem_gamesys::Model m;
         m.mesh = zem_gamesys::MeshKind::Torus;
         w.insert(e, m);
       },
       {-3, 1, 1},
       3.0f * 0.65f},
      {"model whose asset does not load",
       [](World& w, Entity e) {
         // The asset can't be loaded, so the size falls back to that of the shape in mesh, here
         // the sphere.
         zem_gamesys::Model m;
         m.mesh = zem_gamesys::MeshKind::Sphere;
         m.mesh_asset = "models/missing.zmodel";
         w.insert(e, m);
       },
       {1, 1, 1},
       0.71f},
      {"sprite",
       [](World& w, Entity e) {
         // Size times scale is 6 by 4, and the half side is half of that diagonal: sqrt(52) / 2,
         // about 3.61.
         zem_gamesys::Sprite s;
         s.size = {3, 4};
         w.insert(e, s);
       },
       {2, 1, 1},
       glm::length(glm::vec2(6, 4)) / 2.0f},
      {"terrain, wide",
       [](World& w, Entity e) {
         // Here the footprint decides: half of 64, times the largest scale of 2, gives 64.
         zem_gamesys::terrain::Terrain t;
         t.heights[5] = 2.0f;
         w.insert(e, t);
       },
       {1, 1, 2},
       2.0f * 64.0f / 2.0f},
      {"terrain, tall",
       [](World& w, Entity e) {
         // Here the heights decide. They run from -1 to 3, a range of 4, and the scale of 2 makes
         // it 8, well above what the small footprint gives.
         zem_gamesys::terrain::Terrain t;
         t.size = 2.0f;
         t.heights[5] = 3.0f;
         t.heights[6] = -1.0f;
         w.insert(e, t);
       },
       {1, 2, 1},
       8.0f},
      {"global post volume",
       [](World& w, Entity e) {
         // A global volume has no extent, so it counts like an object without bounds and its scale
         // of 5 is ignored.
         zem_gamesys::post::PostVolume v;
         v.shape = zem_gamesys::post::VolumeShape::Global;
         w.insert(e, v);
       },
       {5, 5, 5},
       0.5f},
      {"sphere post volume",
       [](World& w, Entity e) {
         // Half the largest scale: 4 / 2 = 2.
         zem_gamesys::post::PostVolume v;
         v.shape = zem_gamesys::post::VolumeShape::Sphere;
         w.insert(e, v);
       },
       {1, 4, 2},
       2.0f},
      {"box post volume",
       [](World& w, Entity e) {
         // Half the diagonal of the scaled box: the length of (1, 2, 2) is 3, so 1.5.
         zem_gamesys::post::PostVolume v;
         v.shape = zem_gamesys::post::VolumeShape::Box;
         w.insert(e, v);
       },
       {1, 2, 2},
       1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each case, so nothing from an earlier one is in the world.
    EditorState state = new_editor_state();
    World& world = state.app->world;
    const Entity e = zem_scene::spawn_named(world, "x", zem_scene::Transform{{1, 2, 3}, {1, 0, 0, 0}, c.scale});
    c.setup(world, e);
    zem_scene::propagate_transforms(world);
    const Entity list[] = {e};
    const auto bounds = scene_bounds(state, list);
    ASSERT_TRUE(bounds);
    EXPECT_TRUE(near(bounds->centre, {1, 2, 3}));
    // A cube's corner lies sqrt(3) half sides from its centre, so a radius of 0.5 in the table
    // becomes about 0.87 here.
    EXPECT_NEAR(bounds->radius, c.radius * std::sqrt(3.0f), 1e-4f);
  }
}

// An entity without a world matrix gives no bounds at all, not a sphere at the origin, and neither
// does an empty list.
TEST(SceneBounds, ObjectsWithoutWorldPlacementAreLeftOut) {
  EditorState state = new_editor_state();
  World& world = state.app->world;
  const Entity bare = world.spawn_entity();
  const Entity list[] = {bare};
  EXPECT_EQ(scene_bounds(state, list), std::nullopt);
  EXPECT_EQ(scene_bounds(state, {}), std::nullopt);
}

TEST(LightThemeBackground, TheActiveCamerasOwnClearColourElseWhite) {
  EditorState state = new_editor_state();
  EXPECT_EQ(light_theme_background(state), glm::vec4(1.0f));
  const Entity camera = add_object(state, ObjectKind::Camera);
  EXPECT_EQ(light_theme_background(state), glm::vec4(1.0f)) << "the default clear colour counts as none";
  state.app->world.get_mut<zem_gamesys::Camera>(camera)->clear_color = {0.0635f, 0.063f, 0.09f, 1.0f};
  EXPECT_EQ(light_theme_background(state), glm::vec4(1.0f)) << "within 0.001";
  state.app->world.get_mut<zem_gamesys::Camera>(camera)->clear_color = {0.5f, 0.2f, 0.1f, 1.0f};
  EXPECT_EQ(light_theme_background(state), glm::vec4(0.5f, 0.2f, 0.1f, 1.0f));
  // The colour set above is still there, but an inactive camera no longer counts, so the answer is
  // white again.
  state.app->world.get_mut<zem_gamesys::Camera>(camera)->active = false;
  EXPECT_EQ(light_theme_background(state), glm::vec4(1.0f));
}

// Three terrain tiles in a row (two in group "g") and one lone tile nearer
// the ray's origin.
class SceneQueries : public ::testing::Test {
protected:
  // Makes a flat tile of side 10 at height 0. Resolution 2 means two samples a side, so heights
  // must hold exactly 2 * 2 = 4 values.
  Entity tile(float x, std::optional<std::string> group) {
    World& world = state_.app->world;
    const Entity e = zem_scene::spawn_named(world, "tile", zem_scene::Transform{{x, 0.0f, 0.0f}});
    zem_gamesys::terrain::Terrain t;
    t.size = 10.0f;
    t.resolution = 2;
    t.heights.assign(4, 0.0f);
    world.insert(e, t);
    // The group is kept as an extra scene-file entry on the entity and not in the terrain itself;
    // a tile without the entry belongs to no group.
    if (group) {
      zem_gamesys::scene_file::ExtraData extra;
      extra.entries.emplace(std::string(kStitchGroupKey), zem_json::Value(*group));
      world.insert(e, extra);
    }
    zem_scene::propagate_transforms(world);
    return e;
  }
  EditorState state_ = new_editor_state();
};

TEST_F(SceneQueries, TheNearestTerrainHitStaysWithinTheTargetsGroup) {
  const World& world = state_.app->world;
  const Entity a = tile(0.0f, "g");
  const Entity b = tile(10.0f, "g");
  const Entity lone = tile(20.0f, std::nullopt);
  const std::vector<Entity> all{a, b, lone};
  // From above the lone tile, aimed down and back across the group.
  const zem_render::draw::Ray ray{{25.0f, 5.0f, 0.0f}, glm::normalize(glm::vec3(-1.0f, -0.5f, 0.0f))};
  // The ray falls 0.5 for each unit it moves along -x, so from height 5 it reaches the ground 10
  // units on, at x = 15. The third argument is the tile whose group limits the search.
  const auto hit = nearest_terrain_hit(world, all, a, ray);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, b) << "the lone tile is nearer but outside the group";
  EXPECT_NEAR(hit->point.y, 0.0f, 1e-3f);
  const auto lone_hit = nearest_terrain_hit(world, all, lone, ray);
  ASSERT_TRUE(lone_hit);
  EXPECT_EQ(lone_hit->entity, lone);
  const zem_render::draw::Ray up{{5.0f, 5.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  EXPECT_FALSE(nearest_terrain_hit(world, all, a, up));

  // A name that no tile carries, such as "h", adds nothing and is no error.
  EXPECT_EQ(tiles_of_named_groups(world, all, {"g", "h"}), (std::vector<Entity>{a, b}));
  EXPECT_TRUE(tiles_of_named_groups(world, all, {"h"}).empty());
  // Asks whether a tile other than the given one uses the name. Here b does; in the next check
  // only a itself is left with it, and that doesn't count.
  EXPECT_TRUE(stitch_group_in_use(world, all, a, "g"));
  EXPECT_FALSE(stitch_group_in_use(world, std::vector<Entity>{a, lone}, a, "g"));
  EXPECT_EQ(stitch_group_of(world, lone), std::nullopt);
}

TEST_F(SceneQueries, ShotsRigVolumesNamesAndRecords) {
  World& world = state_.app->world;
  const Entity shot1 = world.spawn_entity();
  const Entity shot2 = world.spawn_entity();
  const Entity other = world.spawn_entity();
  world.insert(shot1, zem_gamesys::Tags{{"cinematic_shot"}});
  world.insert(shot2, zem_gamesys::Tags{{"x", "cinematic_shot"}});
  world.insert(other, zem_gamesys::Tags{{"cinematic"}});
  const std::vector<Entity> all{shot1, shot2, other};
  // The last argument is a count to add to: shot1 is left out, shot2 is the one other shot, so 10
  // becomes 11. The tag may stand anywhere in the list but must match in full, so "cinematic"
  // isn't counted.
  EXPECT_EQ(count_other_shots(world, all, shot1, 10), 11u);
  EXPECT_EQ(count_other_shots(world, all, other, 0), 2u);

  EXPECT_EQ(first_rig_volume(world, all), std::nullopt);
  world.insert(other, zem_gamesys::rig::RigVolume{});
  world.insert(shot2, zem_gamesys::rig::RigVolume{});
  // The order of the list decides, not the order in which the components were added: shot2 comes
  // before other.
  EXPECT_EQ(first_rig_volume(world, all), shot2);

  const std::vector<std::string> names{"a", "b", "c", "d"}, x{"d", "b", "c"}, y{"c", "d", "e"};
  // The result keeps the order of the first list. "b" is missing from y and "e" from names, so
  // only "c" and "d" remain.
  EXPECT_EQ(names_in_both(names, x, y), (std::vector<std::string>{"c", "d"}));

  struct Record {
    Entity entity;
    int value;
  };
  std::vector<Record> records{{shot1, 1}, {shot1, 2}, {other, 3}, {shot1, 4}, {shot2, 5}};
  // Each call moves the iterator past the record it returns, so the next one carries on from
  // there. The first skips 1 and 2 and returns 3, the second skips 4 and returns 5, and the third
  // finds nothing.
  auto it = records.begin();
  auto next = next_other_record(it, records.end(), shot1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->value, 3);
  next = next_other_record(it, records.end(), shot1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->value, 5);
  EXPECT_FALSE(next_other_record(it, records.end(), shot1));
}

}  // namespace
}  // namespace zem_editor

namespace zem_editor {
namespace {

using ObjectsInProject = testing::ProjectFixture;

// Unlike the built-in shapes, a model that loads is framed by its real box, so the centre needn't
// be the object's position.
TEST_F(ObjectsInProject, AModelAssetGivesItsOwnBoxTurnedWithTheObject) {
  put("models/box.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 1\nf 1 2 3\nf 1 3 4\n");
  open();
  World& world = state_.app->world;
  const Entity e = zem_scene::spawn_named(
      world, "box",
      zem_scene::Transform{{10.0f, 0.0f, 0.0f}, glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)), {2, 2, 2}});
  zem_gamesys::Model model;
  model.mesh_asset = "models/box.obj";
  world.insert(e, model);
  zem_scene::propagate_transforms(world);
  const Entity list[] = {e};
  const auto bounds = scene_bounds(state_, list);
  ASSERT_TRUE(bounds);
  // Local box (0,0,0)..(2,1,1), doubled and turned so x runs along -z.
  EXPECT_TRUE(near(bounds->centre, {11.0f, 1.0f, -2.0f})) << bounds->centre.x << " " << bounds->centre.z;
  // The box is 4 by 2 by 2 once doubled, and the quarter turn lays its long side along z. The
  // radius is half its diagonal, sqrt(24) / 2 or about 2.45.
  EXPECT_NEAR(bounds->radius, glm::length(glm::vec3(2.0f, 2.0f, 4.0f)) / 2.0f, 1e-4f);
}

}  // namespace
}  // namespace zem_editor
