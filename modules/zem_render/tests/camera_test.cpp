/*
 * Checks the path from a camera entity to a picked one: camera_matrices turns the camera into view
 * and projection, camera_view_proj combines them, and screen_to_ray undoes the result for a point
 * on the screen. The hit tests and pick_entity take such a ray and return a distance or an entity,
 * or nothing. Each test builds its own worlds, so nothing carries over between tests.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/ext/matrix_projection.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_gamesys/terrain.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/testing/temp_project.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace draw = zem_render::draw;
using zem_ecs::Entity;
using zem_ecs::World;

// No update step runs between spawning and reading, so the tests depend on spawn_named leaving the
// world transform ready for use.
Entity spawn(World& world, glm::vec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0),
             glm::vec3 scale = glm::vec3(1)) {
  zem_scene::Transform t;
  t.translation = position;
  t.rotation = rotation;
  t.scale = scale;
  return zem_scene::spawn_named(world, "e", t);
}

Entity camera(World& world, zem_gamesys::Projection projection, glm::vec3 position = glm::vec3(0),
              glm::quat rotation = glm::quat(1, 0, 0, 0), glm::vec3 scale = glm::vec3(1)) {
  Entity e = spawn(world, position, rotation, scale);
  world.insert(e, zem_gamesys::Camera{projection});
  return e;
}

TEST(CameraMatrices, PerspectiveClamps) {
  struct Case {
    const char* name;
    zem_gamesys::Perspective p;
    float aspect;
    float h;     // -m[1][1]
    float near;  // used near
    float far;   // used far
  };
  // 1 / tan(25 degrees), from half of the 50 degree vertical field of view.
  const float h50 = 2.1445069f;
  // The field of view is held between 0.01 and 3.1 radians, so 200 degrees (3.49 rad) lands on the
  // upper bound. A near plane of 0 becomes 0.0001, and far must stay beyond near: with near at 1,
  // both 0.5 and NaN end up as 1.001.
  const Case cases[] = {
      {"fov 50 at aspect 2", {50, 0.05f, 500}, 2.0f, h50, 0.05f, 500.0f},
      {"fov 0 is 0.01 rad", {0, 0.05f, 500}, 1.0f, std::cos(0.005f) / std::sin(0.005f), 0.05f, 500.0f},
      {"fov 200 is 3.1 rad", {200, 0.05f, 500}, 1.0f, std::cos(1.55f) / std::sin(1.55f), 0.05f, 500.0f},
      {"near 0", {50, 0, 500}, 1.0f, h50, 0.0001f, 500.0f},
      {"far below near", {50, 1, 0.5f}, 1.0f, h50, 1.0f, 1.001f},
      {"far NaN", {50, 1, std::nanf("")}, 1.0f, h50, 1.0f, 1.001f},
  };
  for (const auto& c : cases) {
    World world;
    const Entity cam = camera(world, c.p);
    const auto view = draw::camera_matrices(world, cam, c.aspect);
    ASSERT_TRUE(view) << c.name;
    const glm::mat4& m = view->projection;
    // Depth runs from 0 to 1: a point at z = -near gives r * -near + r * near = 0, and one at z =
    // -far gives r * (near - far) = far, which the divide by w = far turns into 1.
    const float r = c.far / (c.near - c.far);
    // The tolerance grows with h because the 0.01 rad case has h near 200, where a fixed 1e-5
    // would be finer than a float can resolve.
    EXPECT_NEAR(m[0][0], c.h / c.aspect, 1e-5f * c.h) << c.name;
    EXPECT_NEAR(m[1][1], -c.h, 1e-5f * c.h) << c.name;
    EXPECT_FLOAT_EQ(m[2][2], r) << c.name;
    EXPECT_EQ(m[2][3], -1.0f) << c.name;
    EXPECT_FLOAT_EQ(m[3][2], r * c.near) << c.name;
  }
  World world;
  const auto v = draw::camera_matrices(world, camera(world, zem_gamesys::Perspective{50, 0.05f, 500}), 2.0f);
  // The same camera in literal numbers, independent of the formula above: 2.1445069 / 2, then 500
  // / (0.05 - 500), then that times 0.05.
  EXPECT_FLOAT_EQ(v->projection[0][0], 1.0722535f);
  EXPECT_FLOAT_EQ(v->projection[2][2], -1.0001f);
  EXPECT_FLOAT_EQ(v->projection[3][2], -0.050005f);
}

TEST(CameraMatrices, OrthographicMapsHalfExtentsToClipEdges) {
  World world;
  // 10 is the full height of the view, so the half extents are 5 up and 5 * 1.5 = 7.5 sideways.
  const Entity cam = camera(world, zem_gamesys::Orthographic{10, 0.1f, 100});
  const auto v = draw::camera_matrices(world, cam, 1.5f);
  const glm::mat4 vp = draw::camera_view_proj(*v);
  const glm::vec4 top_right = vp * glm::vec4(7.5f, 5.0f, -0.1f, 1.0f);
  EXPECT_FLOAT_EQ(top_right.x, 1.0f);
  EXPECT_FLOAT_EQ(top_right.y, -1.0f);  // +y is the top edge in Vulkan clip space
  EXPECT_NEAR(top_right.z, 0.0f, 1e-6f);
  const glm::vec4 far = vp * glm::vec4(-7.5f, -5.0f, -100.0f, 1.0f);
  EXPECT_FLOAT_EQ(far.x, -1.0f);
  EXPECT_FLOAT_EQ(far.y, 1.0f);
  EXPECT_FLOAT_EQ(far.z, 1.0f);
}

TEST(CameraMatrices, ScaleNeverChangesTheViewAndMissingPartsDefault) {
  World world;
  // A tilted axis mixes all three rows of the rotation, so scale leaking into the view would show
  // up.
  const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(0.3f, 1, 0.2f)));
  const Entity plain = camera(world, zem_gamesys::Perspective{}, {1, 2, 3}, turn);
  const Entity scaled = camera(world, zem_gamesys::Perspective{}, {1, 2, 3}, turn, glm::vec3(3));
  const Entity mirrored = camera(world, zem_gamesys::Perspective{}, {1, 2, 3}, turn, {-2, 1, 1});
  const auto a = draw::camera_matrices(world, plain, 1.0f);
  const auto b = draw::camera_matrices(world, scaled, 1.0f);
  const auto c = draw::camera_matrices(world, mirrored, 1.0f);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(a->view[i][k], b->view[i][k], 1e-5f);
      // A mirrored scale may flip the sign of an axis, so only magnitudes are compared here.
      EXPECT_NEAR(std::abs(a->view[i][k]), std::abs(c->view[i][k]), 1e-5f);
    }
  EXPECT_EQ(a->camera_position, glm::vec3(1, 2, 3));
  EXPECT_EQ(a->grid_plane, draw::kGridNone);
  EXPECT_EQ(a->grid_fade, 80.0f);
  EXPECT_TRUE(a->lighting);
  const Entity no_camera = spawn(world, {0, 0, 0});
  EXPECT_FALSE(draw::camera_matrices(world, no_camera, 1.0f));
  const Entity bare = world.spawn_entity();  // no GlobalTransform: identity
  world.insert(bare, zem_gamesys::Camera{});
  EXPECT_EQ(draw::camera_matrices(world, bare, 1.0f)->view, glm::mat4(1.0f));
}

TEST(ScreenToRay, MatchesGlmUnprojectAndLooksDownMinusZ) {
  World world;
  const glm::quat turn = glm::angleAxis(-0.4f, glm::vec3(1, 0, 0)) * glm::angleAxis(0.9f, glm::vec3(0, 1, 0));
  const Entity cam = camera(world, zem_gamesys::Perspective{60, 0.1f, 200}, {4, 3, 9}, turn);
  const glm::mat4 vp = draw::camera_view_proj(*draw::camera_matrices(world, cam, 1.6f));
  const glm::vec4 viewport(0, 0, 800, 500);
  for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {-1.0f, -1.0f}, {0.75f, -0.3f}, {1.0f, 1.0f}}) {
    const draw::Ray ray = draw::screen_to_ray(vp, x, y);
    // Maps -1..1 to pixels, so x = 0.75 becomes 700 and y = -0.3 becomes 175; unProjectZO reverses
    // this. The ZO form matches the projection's 0 to 1 depth: window depth 0 is the near plane, 1
    // the far plane.
    const glm::vec3 win_near((x + 1) * 400, (y + 1) * 250, 0.0f);
    const glm::vec3 near = glm::unProjectZO(win_near, glm::mat4(1.0f), vp, viewport);
    const glm::vec3 far = glm::unProjectZO(glm::vec3(win_near.x, win_near.y, 1.0f), glm::mat4(1.0f), vp, viewport);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(ray.origin[a], near[a], 1e-4f);
      EXPECT_NEAR(ray.direction[a], glm::normalize(far - near)[a], 1e-5f);
    }
  }
  World straight;
  const Entity forward = camera(straight, zem_gamesys::Perspective{50, 0.05f, 500});
  const draw::Ray ray = draw::screen_to_ray(draw::camera_view_proj(*draw::camera_matrices(straight, forward, 1)), 0, 0);
  EXPECT_NEAR(ray.direction.z, -1.0f, 1e-6f);
  EXPECT_NEAR(ray.origin.z, -0.05f, 1e-5f);
  // A singular matrix gives the default direction, not NaN.
  EXPECT_EQ(draw::screen_to_ray(glm::mat4(0.0f), 0, 0).direction, glm::vec3(0, 0, -1));
}

TEST(RayTests, BoxSlabsAndSphere) {
  const glm::vec3 half(0.5f);
  const draw::Ray inside{{0, 0, 0}, {1, 0, 0}};
  EXPECT_FLOAT_EQ(*draw::ray_box_hit(inside, glm::mat4(1), half), 0.5f);  // exit distance
  // The direction has no y part, so the ray can't enter the y slab: y stays 2 while the box ends
  // at 0.5. Dividing by that zero must not yield a hit.
  const draw::Ray parallel_outside{{0, 2, 5}, {0, 0, -1}};
  EXPECT_FALSE(draw::ray_box_hit(parallel_outside, glm::mat4(1), half));
  const draw::Ray away{{0, 0, 5}, {0, 0, 1}};
  EXPECT_FALSE(draw::ray_box_hit(away, glm::mat4(1), half));
  // Distances are in world units, whatever the box's scale.
  const glm::mat4 big = glm::scale(glm::translate(glm::mat4(1), {0, 0, -10}), glm::vec3(4));
  // Scale 4 makes the half extent 2, so the front face is at z = -8. A distance measured in the
  // box's own space would be 2 instead.
  EXPECT_FLOAT_EQ(*draw::ray_box_hit({{0, 0, 0}, {0, 0, -1}}, big, half), 8.0f);
  EXPECT_FLOAT_EQ(*draw::ray_sphere_hit({{0, 0, 5}, {0, 0, -1}}, {0, 0, 0}, 1.0f), 4.0f);
  EXPECT_FLOAT_EQ(*draw::ray_sphere_hit({{0, 0, 0}, {0, 0, -1}}, {0, 0, 0}, 1.0f), 1.0f);
  EXPECT_FALSE(draw::ray_sphere_hit({{0, 3, 5}, {0, 0, -1}}, {0, 0, 0}, 1.0f));
  EXPECT_FALSE(draw::ray_sphere_hit({{0, 0, 5}, {0, 0, 1}}, {0, 0, 0}, 1.0f));
}

class Picking : public testing::Test {
protected:
  Entity model(glm::vec3 p, zem_render::MeshKind kind = zem_render::MeshKind::Cube, std::string asset = "") {
    const Entity e = spawn(world, p);
    zem_gamesys::Model m;
    m.mesh = kind;
    m.mesh_asset = std::move(asset);
    world.insert(e, m);
    return e;
  }
  // Normalizes the direction so that hit distances are world units; a caller can pass {0, -5,
  // -12}, whose length is 13.
  std::optional<Entity> pick(glm::vec3 origin, glm::vec3 dir = {0, 0, -1}) {
    return draw::pick_entity(world, {origin, glm::normalize(dir)});
  }
  zem_render::testing::TempProject project;
  World world;
};

TEST_F(Picking, NearestWinsEarlierOnTies) {
  const Entity cube = model({0, 0, 0});
  zem_gamesys::terrain::Terrain flat;
  // The ray below reaches y = -3 at z = 5 - 12 = -7, so the terrain must be large enough to extend
  // there.
  flat.size = 100;
  flat.resolution = 2;
  flat.heights.assign(4, 0.0f);
  const Entity ground = spawn(world, {0, -3, 0});
  world.insert(ground, flat);
  // The cube's front face at distance 4.875 hides the terrain, which the
  // same ray meets at distance 13; without the cube the terrain is hit.
  EXPECT_EQ(pick({0, 2, 5}, {0, -5, -12}), cube);
  world.get_mut<zem_gamesys::Model>(cube)->visible = false;
  EXPECT_EQ(pick({0, 2, 5}, {0, -5, -12}), ground);
  world.get_mut<zem_gamesys::Model>(cube)->visible = true;
  // A quad model and a sprite with the same box tie: the model first.
  const Entity quad = model({5, 0, 0}, zem_render::MeshKind::Quad);
  const Entity sprite = spawn(world, {5, 0, 0});
  world.insert(sprite, zem_gamesys::Sprite{});
  EXPECT_EQ(pick({5, 0, 5}), quad);
  world.get_mut<zem_gamesys::Model>(quad)->visible = false;
  EXPECT_EQ(pick({5, 0, 5}), sprite);
}

TEST_F(Picking, MarkersShapesAndUnreadableModels) {
  const Entity lamp = spawn(world, {0, 0, 0});
  world.insert(lamp, zem_gamesys::Light{});
  EXPECT_EQ(pick({0, 0.4f, 5}), lamp);  // marker sphere of radius 0.45
  EXPECT_FALSE(pick({0, 0.6f, 5}));
  world.insert(lamp, zem_gamesys::Model{});  // now only its cube counts
  EXPECT_EQ(pick({0, 0.45f, 5}), lamp);
  EXPECT_FALSE(pick({0, 0.55f, 5}));
  // The torus is picked through a flat shape: a ray through its middle hits at height 0.1 and
  // misses at 0.2, though the cube reaches 0.5.
  const Entity torus = model({10, 0, 0}, zem_render::MeshKind::Torus);
  EXPECT_EQ(pick({10, 0.1f, 5}), torus);
  EXPECT_FALSE(pick({10, 0.2f, 5}));
  const Entity ball = spawn(world, {20, 0, 0}, glm::quat(1, 0, 0, 0), {1, 3, 1});
  zem_gamesys::Model sphere;
  sphere.mesh = zem_render::MeshKind::Sphere;
  world.insert(ball, sphere);
  EXPECT_EQ(pick({20, 1.4f, 5}), ball);  // radius 0.5 x the largest scale
  world.insert_resource(project.resources());
  // Neither path gives a readable mesh. The entity is then not pickable at all, rather than
  // falling back to the Cube kind, which a ray through its centre would hit.
  model({30, 0, 0}, zem_render::MeshKind::Cube, "missing.obj");
  model({40, 0, 0}, zem_render::MeshKind::Cube, "../outside.obj");
  EXPECT_FALSE(pick({30, 0, 5}));
  EXPECT_FALSE(pick({40, 0, 5}));
}

}  // namespace
