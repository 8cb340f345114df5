// The ground point under the pointer, against GLM's own unprojection.
#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {
namespace {

using zem_render::draw::Ray;

constexpr float kEps = 1e-3f;

void expect_near(const glm::vec3& a, const glm::vec3& b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The ground point as the view describes it, computed with GLM's own
// unProject over the same camera and rectangle.
glm::vec3 glm_ground_point(const EditorCamera& camera, const ImRect& rect, ImVec2 pointer) {
  const auto view = editor_view_projection(camera, rect.GetWidth() / std::max(rect.GetHeight(), 1.0f));
  const glm::vec4 viewport(rect.Min.x, rect.Min.y, rect.GetWidth(), std::max(rect.GetHeight(), 1.0f));
  const glm::vec3 near = glm::unProjectZO(glm::vec3(pointer.x, pointer.y, 0.0f), view.view, view.projection, viewport);
  const glm::vec3 far = glm::unProjectZO(glm::vec3(pointer.x, pointer.y, 1.0f), view.view, view.projection, viewport);
  const glm::vec3 dir = glm::normalize(far - near);
  const int axis = camera.two_d ? 2 : 1;
  if (std::abs(dir[axis]) > 0.0001f) {
    const float t = -near[axis] / dir[axis];
    if (t > 0.0f && t < 500.0f) return near + dir * t + glm::vec3(0.0f, camera.two_d ? 0.0f : 0.5f, 0.0f);
  }
  return near + dir * 6.0f;
}

TEST(GroundPoint, AgainstGlmUnproject) {
  const ImRect rect(ImVec2(40.0f, 30.0f), ImVec2(840.0f, 630.0f));
  struct Case {
    const char* what;
    EditorCamera camera;
    ImVec2 pointer;
    std::optional<float> plane_value;  // the hit's y (3D) or z (2D); none: 6 units along the ray
  };
  EditorCamera level;  // looking horizontally: the middle row's ray is parallel to the ground
  level.pitch = 0.0f;
  level.target = {0.0f, 2.0f, 0.0f};
  EditorCamera upward;  // above the ground, looking up: the ground lies behind
  upward.pitch = -0.6f;
  upward.target = {0.0f, 20.0f, 0.0f};
  EditorCamera grazing;  // the ground meets the ray far beyond 500
  grazing.pitch = 0.002f;
  grazing.target = {0.0f, 1.0f, 0.0f};
  EditorCamera flat;
  flat.two_d = true;
  flat.target = {3.0f, -2.0f, 0.0f};
  const Case cases[] = {
      {"3D, the middle of the view", EditorCamera{}, rect.GetCenter(), 0.5f},
      {"3D, a corner", EditorCamera{}, ImVec2(rect.Min.x + 20.0f, rect.Max.y - 10.0f), 0.5f},
      {"2D, off centre", flat, ImVec2(rect.Min.x + 100.0f, rect.Min.y + 50.0f), 0.0f},
      {"parallel to the ground", level, rect.GetCenter(), std::nullopt},
      {"the ground behind the camera", upward, rect.GetCenter(), std::nullopt},
      {"the ground 500 or more away", grazing, rect.GetCenter(), std::nullopt},
  };
  ViewRecord view_record;
  view_record.view_rect = rect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_record.camera.camera = c.camera;
    const glm::vec3 got = ground_point_under_pointer(view_record, c.pointer);
    const glm::vec3 expected = glm_ground_point(c.camera, rect, c.pointer);
    expect_near(got, expected, 2e-3f);
    const Ray ray = view_ray(zem_render::draw::camera_view_proj(editor_view_projection(c.camera, 800.0f / 600.0f)),
                             rect, c.pointer);
    if (c.plane_value) {
      EXPECT_NEAR(got[c.camera.two_d ? 2 : 1], *c.plane_value, kEps);
    } else {
      EXPECT_NEAR(glm::length(got - ray.origin), 6.0f, kEps) << "6 units in front of the camera";
    }
  }
}

}  // namespace
}  // namespace zem_editor
