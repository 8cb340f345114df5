// The Scene View's geometry without a window: the scene image's pixel
// size, the banner and the camera preview's size, and the picking of rig
// volumes by sphere tracing.
#include <cmath>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "zem_ecs/world.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_render/view.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_render::draw::Ray;

TEST(ViewParts, PixelSizeBannerAndPreviewSize) {
  struct Size {
    ImRect rect;
    float ppp;
    std::array<std::uint32_t, 2> pixels;
  };
  const Size sizes[] = {
      {ImRect(0, 0, 800, 600), 1.0f, {800, 600}},
      {ImRect(0, 0, 100.5f, 0), 1.0f, {101, 1}},  // half away from zero; at least 1
      {ImRect(10, 10, 310, 160), 1.5f, {450, 225}},
      {ImRect(0, 0, 1e10f, 1e10f), 1.0f, {4294967295u, 4294967295u}},
  };
  for (const Size& s : sizes) EXPECT_EQ(view_pixel_size(s.rect, s.ppp), s.pixels);

  EXPECT_EQ(view_banner(false, false, false), "3D");
  EXPECT_EQ(view_banner(false, false, true), "2D");
  EXPECT_EQ(view_banner(false, true, false), "GAME VIEW");
  EXPECT_EQ(view_banner(true, false, false), "PLAYING \u00B7 SCENE VIEW");
  EXPECT_EQ(view_banner(true, true, true), "PLAYING");

  EXPECT_EQ(camera_preview_size(5000.0f), (CameraPreviewSize{420.0f, 236.25f}));
  EXPECT_EQ(camera_preview_size(500.0f), (CameraPreviewSize{180.0f, 101.25f}));
}

// Sphere tracing against the analytic hits of the three shapes, each placed
// turned, moved and scaled by two.
TEST(RigPicking, SphereTracingMatchesAnalyticHits) {
  namespace rig = zem_gamesys::rig;
  const glm::mat4 place = glm::scale(
      glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, -3.0f)), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f)),
      glm::vec3(2.0f));
  const glm::vec3 centre(1.0f, 2.0f, -3.0f);
  const Ray toward{centre + glm::vec3(0.3f, 0.2f, 10.0f), glm::vec3(0.0f, 0.0f, -1.0f)};
  const Ray from_above{centre + glm::vec3(0.0f, 10.0f, 0.0f), glm::vec3(0.0f, -1.0f, 0.0f)};
  const Ray miss{centre + glm::vec3(5.0f, 0.0f, 10.0f), glm::vec3(0.0f, 0.0f, -1.0f)};

  // A ray against a capsule along the placed y axis: the world radius and
  // half length are twice the local ones.
  const auto capsule_hit = [&](const Ray& r, float radius, float half) -> std::optional<float> {
    const glm::vec3 axis = glm::normalize(glm::vec3(place[1]));
    const glm::vec3 a = centre - axis * half, b = centre + axis * half;
    // Nearest of the cylinder side and the two end spheres.
    std::optional<float> best;
    for (const glm::vec3& end : {a, b})
      if (auto t = zem_render::draw::ray_sphere_hit(r, end, radius); t && (!best || *t < *best)) best = t;
    const glm::vec3 oc = r.origin - a;
    const float dd = glm::dot(r.direction, axis), od = glm::dot(oc, axis);
    const float qa = 1.0f - dd * dd, qb = glm::dot(oc, r.direction) - od * dd,
                qc = glm::dot(oc, oc) - od * od - radius * radius;
    const float disc = qb * qb - qa * qc;
    if (qa > 1e-6f && disc >= 0.0f) {
      const float t = (-qb - std::sqrt(disc)) / qa;
      const float along = od + t * dd;
      if (t > 0.0f && along >= 0.0f && along <= 2.0f * half && (!best || t < *best)) best = t;
    }
    return best;
  };

  struct Case {
    const char* what;
    rig::RigShape shape;
    Ray ray;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"sphere", rig::RigSphere{0.5f}, toward, zem_render::draw::ray_sphere_hit(toward, centre, 1.0f)},
      {"sphere missed", rig::RigSphere{0.5f}, miss, std::nullopt},
      {"capsule side", rig::RigCapsule{0.25f, 1.0f}, toward, capsule_hit(toward, 0.5f, 1.0f)},
      {"capsule end", rig::RigCapsule{0.25f, 1.0f}, from_above, capsule_hit(from_above, 0.5f, 1.0f)},
      {"box", rig::RigBox{glm::vec3(0.4f, 1.0f, 0.6f)}, toward,
       zem_render::draw::ray_box_hit(toward, place, glm::vec3(0.2f, 0.5f, 0.3f))},
      {"box missed", rig::RigBox{glm::vec3(0.4f, 1.0f, 0.6f)}, miss, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<float> got = trace_rig_volume(c.shape, place, c.ray);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 0.01f);
    }
  }

  // The nearer of two volumes wins; on equal distances the earlier one.
  zem_ecs::World world;
  const auto volume = [&](glm::vec3 at) {
    const Entity e = zem_scene::spawn_named(world, "v", zem_scene::Transform{at});
    rig::RigVolume v;
    v.shape = rig::RigSphere{0.5f};
    (void)world.insert(e, std::move(v));
    return e;
  };
  const Entity far = volume({0, 0, -5}), near = volume({0, 0, -2}), twin = volume({0, 0, -2});
  zem_scene::propagate_transforms(world);
  const Ray ray{glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f)};
  const Entity order[] = {far, near, twin};
  EXPECT_EQ(pick_rig_volume(world, order, ray), near);
}

}  // namespace
}  // namespace zem_editor
