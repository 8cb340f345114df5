// The Canvas tool: the path an object follows (its PathFollow) drawn
// straight into the Scene View. A drag lands on a canvas plane (a sheet
// facing the camera through the end of the path, or the ground), is thinned
// when the button comes up and is appended to the path, which then plays; a
// drag from one of the path's points moves that point; the restart
// modifier starts the path again at the object. Also the overlay that shows
// paths, the stroke being drawn with its sheet, and collider outlines.
// Main thread, inside the Scene View's frame.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_gui/context.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

struct SketchDraw {
  friend bool operator==(const SketchDraw&, const SketchDraw&) = default;
};
struct SketchMovePoint {
  std::size_t index = 0;  // the path point being dragged
  friend bool operator==(const SketchMovePoint&, const SketchMovePoint&) = default;
};
using SketchMode = std::variant<SketchDraw, SketchMovePoint>;

// The tool's state between frames; idle while `active` is false.
struct CanvasSketch {
  SketchMode mode;
  std::vector<glm::vec3> stroke;  // the stroke's world points; the first is the anchor
  std::vector<glm::vec3> prefix;  // what the stroke is appended to
  bool on_terrain = false;        // the stroke follows the terrain below
  float height_above_terrain = 0.0f;
  glm::vec3 anchor{0.0f};  // the canvas plane's point
  glm::vec3 normal{0.0f, 0.0f, 1.0f};
  bool active = false;
  zem_ecs::Entity entity{};  // the object whose path is edited
};

// One frame of the tool's pointer handling; true when it used the view's
// pointer this frame (the Scene View then leaves the camera alone).
bool canvas_sketch(const ViewResponse& response, const zem_gui::Context& gui, EditorState& state,
                   const EditorCamera& camera, CanvasSketch& sketch, const ImRect& rect,
                   const zem_render::draw::RenderView& view);

// Ramer–Douglas–Peucker thinning: an inner point stays only when it lies
// farther than the tolerance from the line through its section's ends.
// Iterative, so a long stroke needs no deep call stack.
std::vector<glm::vec3> simplify_stroke(std::span<const glm::vec3> points, float tolerance);

// Where the ray meets the plane, in front of it and nearer than 10000.
std::optional<glm::vec3> ray_plane_hit(const zem_render::draw::Ray& ray, const glm::vec3& point,
                                       const glm::vec3& normal);

// The nearest terrain hit of the ray, over every object with a Terrain (the
// earlier one on equal distances).
std::optional<glm::vec3> terrain_ray_hit(const EditorState& state, const zem_render::draw::Ray& ray);

// The Canvas panel's contents: the plane choice ("View plane", "Ground")
// and the hint below it.
void canvas_hint_panel(zem_gui::Context& gui, std::string_view hint, const ImRect& rect, bool& on_ground);
// Its first row alone.
void canvas_plane_menu(zem_gui::Context& gui, bool& on_ground);

// The text the Scene View shows in the Canvas panel for the selection.
std::string canvas_hint_text(const EditorState& state);

// Paths (the selected one with direction arrows, and with handles while
// the tool is on), the stroke being drawn with its sheet, then collider
// outlines (the selected object's, or every one with the Colliders toggle).
void draw_canvas_paths(const Painter& painter, const EditorState& state, const EditorCamera& camera,
                       const CanvasSketch& sketch, const ImRect& rect, const zem_render::draw::RenderView& view,
                       bool light_scene_view);

// The segments between consecutive points, each drawn when both its ends
// project.
void draw_world_polyline(const Painter& painter, const glm::mat4& view_proj, const ImRect& rect,
                         std::span<const glm::vec3> points, float width, Rgba colour);

}  // namespace zem_editor
