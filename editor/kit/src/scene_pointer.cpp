/*
 * Maps the mouse to the scene: it tells clicks from drags, builds a view ray from a pointer
 * position, and finds where that ray meets the ground. The ground functions all end in
 * ground_point_through, which works from a finished view-projection matrix; the others first
 * derive that matrix from a camera and the view's rectangle.
 */
#include "zem_editor_kit/scene_pointer.hpp"

#include <algorithm>
#include <cmath>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_kit/view_record.hpp"

namespace zem_editor {

namespace {

constexpr float kGroundReach = 500.0f;  // farther ground hits count as none
constexpr float kFallbackReach = 6.0f;  // where a drop lands without a ground hit

}  // namespace

int gui_button(PointerButton button) {
  switch (button) {
    case PointerButton::Left:
      return ImGuiMouseButton_Left;
    case PointerButton::Middle:
      return ImGuiMouseButton_Middle;
    case PointerButton::Right:
      return ImGuiMouseButton_Right;
  }
  return ImGuiMouseButton_Left;
}

bool view_clicked(const ViewResponse& view, int button) {
  // A click needs the press to have begun inside the view and the pointer to have stayed under the
  // drag threshold until release. Distances are compared squared, as ImGui stores them.
  const ImGuiIO& io = ImGui::GetIO();
  const float threshold = io.MouseDragThreshold;
  return view.hovered && ImGui::IsMouseReleased(button) && io.MouseDragMaxDistanceSqr[button] < threshold * threshold &&
         view.rect.Contains(io.MouseClickedPos[button]);
}

std::optional<ImVec2> pointer_position() {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&mouse) || !std::isfinite(mouse.x) || !std::isfinite(mouse.y)) return std::nullopt;
  return mouse;
}

std::optional<ImVec2> press_origin(int button) {
  if (!ImGui::IsMouseDown(button)) return std::nullopt;
  const ImVec2 at = ImGui::GetIO().MouseClickedPos[button];
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return std::nullopt;
  return at;
}

zem_render::draw::Ray view_ray(const glm::mat4& view_proj, const ImRect& rect, ImVec2 pointer) {
  // Maps the rectangle to -1 to 1, with y growing downwards: for a left edge at 100 and a width of
  // 800, x = 300 gives 200 / 800 * 2 - 1 = -0.5. The lower bound of 1 avoids dividing by zero in a
  // collapsed view.
  const float x = (pointer.x - rect.Min.x) / std::max(rect.GetWidth(), 1.0f) * 2.0f - 1.0f;
  const float y = (pointer.y - rect.Min.y) / std::max(rect.GetHeight(), 1.0f) * 2.0f - 1.0f;
  return zem_render::draw::screen_to_ray(view_proj, x, y);
}

bool finite_ray(const zem_render::draw::Ray& ray) {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(ray.origin[i]) || !std::isfinite(ray.direction[i])) return false;
  return true;
}

glm::mat4 view_proj_of(const EditorCamera& camera, const ImRect& rect) {
  const float aspect = rect.GetWidth() / std::max(rect.GetHeight(), 1.0f);
  return zem_render::draw::camera_view_proj(editor_view_projection(camera, aspect));
}

glm::vec3 ground_point_under_pointer(const ViewRecord& record, ImVec2 pointer) {
  return ground_point(record.camera, record.view_rect, pointer);
}

glm::vec3 ground_point(const EditorView& view, const ImRect& rect, ImVec2 pointer) {
  return ground_point_through(view_proj_of(view.camera, rect), view.camera.two_d, rect, pointer);
}

glm::vec3 ground_point_through(const glm::mat4& view_proj, bool two_d, const ImRect& rect, ImVec2 pointer) {
  const zem_render::draw::Ray ray = view_ray(view_proj, rect, pointer);
  // The ground is the plane z = 0 in 2D and y = 0 in 3D.
  const int axis = two_d ? 2 : 1;
  const float along = ray.direction[axis];
  if (std::abs(along) > 0.0001f) {
    // From height 10 with a direction of -0.5 along the axis, t is 20. A negative t lies behind
    // the ray's origin, and a nearly parallel ray never gets here.
    const float t = -ray.origin[axis] / along;
    if (t > 0.0f && t < kGroundReach) {
      glm::vec3 hit = ray.origin + ray.direction * t;
      if (!two_d) hit.y += 0.5f;
      return hit;
    }
  }
  return ray.origin + ray.direction * kFallbackReach;
}

}  // namespace zem_editor
