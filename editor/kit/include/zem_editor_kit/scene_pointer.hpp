// What the Scene View's rectangle reports about the pointer in one frame,
// as the view and the tools that share its pointer (the move gizmo, the
// Canvas tool) read it, and the pointer rays through the view.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_editor_model/controls.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

struct EditorCamera;
struct EditorView;
struct ViewRecord;

struct ViewResponse {
  ImRect rect;
  bool hovered = false;         // the pointer is over the view and nothing blocks it
  bool pointer_inside = false;  // over the view, even while another item holds the pointer
  bool dragged = false;         // a button pressed on the view moved past the drag threshold
  bool drag_started = false;    // dragged this frame and not the last
  bool drag_stopped = false;    // dragged the last frame and not this one
};

// The GUI library's button for a gesture's pointer button.
int gui_button(PointerButton button);

// A press and release of the button on the view without a drag between.
bool view_clicked(const ViewResponse& view, int button);

// The pointer's position this frame; none when the library has none or it
// is not a number.
std::optional<ImVec2> pointer_position();

// Where the button went down, while it is down; else none.
std::optional<ImVec2> press_origin(int button);

// The world ray under a pointer position in a view rectangle: depth 0 and 1
// unprojected through the inverse of `view_proj`, the direction normalised.
zem_render::draw::Ray view_ray(const glm::mat4& view_proj, const ImRect& rect, ImVec2 pointer);

// Whether every component of the ray is a finite number.
bool finite_ray(const zem_render::draw::Ray& ray);

// The projection × view of the editor camera over a view rectangle.
glm::mat4 view_proj_of(const EditorCamera& camera, const ImRect& rect);

// Where an object dropped at the pointer lands: on the ground (y = 0 in 3D,
// raised by 0.5; z = 0 in 2D) when the ray meets it in front of the camera
// nearer than 500, else 6 units along the ray. Pure camera math over the
// view record, so a drop anywhere in the window (a file from outside) lands
// as one dragged from the Assets panel does.
glm::vec3 ground_point_under_pointer(const ViewRecord& view, ImVec2 pointer);
// The same through that camera and rectangle, or that projection × view.
glm::vec3 ground_point(const EditorView& view, const ImRect& rect, ImVec2 pointer);
glm::vec3 ground_point_through(const glm::mat4& view_proj, bool two_d, const ImRect& rect, ImVec2 pointer);

}  // namespace zem_editor
