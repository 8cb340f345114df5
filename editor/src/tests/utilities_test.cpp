// The pointer's ray through the Scene View's camera.
#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/geometric.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {
namespace {

TEST(ScreenRay, PassesThroughWhatThePointerShows) {
  EditorCamera camera;
  camera.yaw = 1.1f;
  camera.pitch = 0.3f;
  camera.target = {2.0f, 1.0f, -3.0f};
  const ImRect rect(ImVec2(100.0f, 50.0f), ImVec2(900.0f, 650.0f));
  const zem_render::draw::RenderView view = editor_view_projection(camera, 800.0f / 600.0f);
  const glm::vec2 lo(rect.Min.x, rect.Min.y), hi(rect.Max.x, rect.Max.y);

  // The centre looks where the camera looks.
  const Ray centre = screen_ray(view.view, view.projection, lo, hi, (lo + hi) * 0.5f);
  const glm::vec3 forward = glm::normalize(camera.target - editor_eye(camera));
  EXPECT_NEAR(glm::dot(centre.direction, forward), 1.0f, 1e-5f);
  EXPECT_NEAR(glm::length(centre.direction), 1.0f, 1e-5f);

  // A point shown at some pixel lies on the ray through that pixel.
  const glm::mat4 view_proj = view.projection * view.view;
  for (const glm::vec3 point :
       {glm::vec3(3.0f, 2.0f, -2.0f), glm::vec3(0.0f, 0.0f, -4.0f), glm::vec3(2.5f, 0.2f, -3.5f)}) {
    auto shown = project_to_screen(view_proj, rect, point);
    ASSERT_TRUE(shown);
    const Ray ray = screen_ray(view.view, view.projection, lo, hi, glm::vec2(shown->x, shown->y));
    const glm::vec3 to_point = point - ray.origin;
    const glm::vec3 off_ray = to_point - ray.direction * glm::dot(to_point, ray.direction);
    EXPECT_LT(glm::length(off_ray), 1e-3f) << point.x << "," << point.y << "," << point.z;
    EXPECT_GT(glm::dot(to_point, ray.direction), 0.0f);
  }

  // A projection that maps everything to one point has no ray.
  const Ray degenerate = screen_ray(view.view, glm::mat4(0.0f), lo, hi, lo);
  EXPECT_EQ(degenerate.direction, glm::vec3(0.0f, 0.0f, -1.0f));
}

}  // namespace
}  // namespace zem_editor
