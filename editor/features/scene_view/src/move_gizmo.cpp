/*
 * Lets the user move and turn the selected object with handles in the scene view: a centre dot, an
 * arrow for each axis and rotation rings. gizmo_target decides whether there is a gizmo at all,
 * and geometry projects it; picking and drawing both build on these two, so the handles on screen
 * are the ones that can be caught. move_gizmo starts a drag by storing the handle and the object's
 * starting placement in GizmoDrag, and drag_step then applies the pointer to the object on each
 * frame of the drag. The hovered handle is kept in GizmoDrag too, where draw_move_gizmo reads it,
 * so move_gizmo has to run before the drawing for the highlight to match the current pointer.
 */
#include "zem_editor_scene_view/move_gizmo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "view_shapes.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_render::draw::Ray;
using zem_render::draw::RenderView;

namespace {

// The length on screen, in points, that gizmo_world_size aims at. The rings take 0.7 of it, about
// 63 points.
constexpr float kGizmoPoints = 90.0f;
constexpr float kRingScale = 0.7f;
constexpr float kDotRadius = 10.0f;
constexpr float kPickRadius = 9.0f;
// Taken off an arrow's distance in gizmo_hover, so that an arrow wins a near tie with a ring.
constexpr float kArrowBonus = 2.0f;
constexpr float kMinArrow = 8.0f;
constexpr float kFallbackTurn = 0.017453292f * 0.6f;  // radians per point without a ring hit

const glm::vec3 kAxes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
// The ring plane's spanning vectors about each axis.
const glm::vec3 kRingU[3] = {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}};
// U cross V gives the axis itself in each row, so the ring's angle grows in the right-handed sense
// about it.
const glm::vec3 kRingV[3] = {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
constexpr const char* kAxisNames[3] = {"X", "Y", "Z"};

using view_shapes::finite;

// An axis beyond the table takes the Z colour instead of reading past its end.
Rgba axis_colour(std::uint64_t axis, bool light) {
  static constexpr ColourRole kAxes[3] = {ColourRole::AxisX, ColourRole::AxisY, ColourRole::AxisZ};
  return theme_colour(kAxes[axis < 2 ? static_cast<std::size_t>(axis) : 2], light);
}

using view_shapes::distance;

float segment_distance(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab(b.x - a.x, b.y - a.y);
  // The lower bound stands in for the squared length when both ends coincide and would otherwise
  // divide by zero.
  const float len2 = std::max(ab.x * ab.x + ab.y * ab.y, 0.000001f);
  // The clamp keeps the nearest point on the segment: for a segment from (0, 0) to (10, 0) and the
  // point (13, 4), t is cut from 1.3 to 1 and the distance is 5.
  const float t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2, 0.0f, 1.0f);
  return distance(p, ImVec2(a.x + ab.x * t, a.y + ab.y * t));
}

// A zero result means "no direction"; ring_hit tests for it after the call.
glm::vec3 unit_or_zero(const glm::vec3& v) {
  const float length = glm::length(v);
  return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}

// The axes the gizmo offers: x, y, z in 3D; x, y in 2D.
// The gizmo is 2D in a 2D (orthographic) view of the editor camera.
bool flat_view(const RenderView& view) { return view.kind == zem_render::draw::kOrthographicView; }

int arrow_count(const RenderView& view) { return flat_view(view) ? 2 : 3; }

struct RingPoint {
  ImVec2 at;
  bool front = true;
};

// The ring about the axis: its projected points in order, with whether
// each faces the eye.
std::vector<RingPoint> ring_points(const glm::mat4& view_proj, const ImRect& rect, const glm::vec3& centre,
                                   std::uint64_t axis, float size, const glm::vec3& eye) {
  std::vector<RingPoint> out;
  out.reserve(65);
  // With the eye exactly on the centre this is zero, and every point of the ring then counts as
  // front.
  const glm::vec3 e = unit_or_zero(eye - centre);
  for (int i = 0; i <= 64; ++i) {
    const float theta = static_cast<float>(i) / 64.0f * 6.2831855f;
    const glm::vec3 dir = kRingU[axis] * std::cos(theta) + kRingV[axis] * std::sin(theta);
    // The slack of 0.05 lets points up to about 3 degrees behind the rim count as front. A point
    // that doesn't project is left out, so the list can be shorter than 65.
    if (auto p = project_to_screen(view_proj, rect, centre + dir * (kRingScale * size)))
      out.push_back({*p, glm::dot(dir, e) >= -0.05f});
  }
  return out;
}

// The rings offered: x, y, z in 3D; z alone in 2D.
std::vector<std::uint64_t> ring_axes(const RenderView& view) {
  if (flat_view(view)) return {2};
  return {0, 1, 2};
}

struct Geometry {
  glm::mat4 view_proj;
  ImVec2 centre;
  std::optional<float> size;
  std::vector<GizmoArrow> arrows;
};

// None when the centre doesn't project. When the centre does but the scale can't be measured, the
// result has no size and no arrows, and the dot alone is left to draw and to catch.
std::optional<Geometry> geometry(const RenderView& view, const ImRect& rect, const glm::vec3& centre) {
  Geometry g;
  g.view_proj = zem_render::draw::camera_view_proj(view);
  const auto c = project_to_screen(g.view_proj, rect, centre);
  if (!c) return std::nullopt;
  g.centre = *c;
  g.size = gizmo_world_size(view, rect, centre);
  if (!g.size) return g;
  for (int a = 0; a < arrow_count(view); ++a) {
    const auto tip = project_to_screen(g.view_proj, rect, centre + kAxes[a] * *g.size);
    // An arrow that points almost along the line of sight shrinks to a few points on screen and is
    // dropped, so it can be neither seen nor dragged.
    if (tip && distance(*tip, *c) > kMinArrow) g.arrows.push_back({static_cast<std::uint64_t>(a), *c, *tip});
  }
  return g;
}

// The ring plane's point under the ray, as a unit vector from the centre;
// none when the ring is seen nearly edge-on or the ray misses its plane.
std::optional<glm::vec3> ring_hit(const Ray& ray, const glm::vec3& centre, std::uint64_t axis, const glm::vec3& eye) {
  const glm::vec3& a = kAxes[axis];
  // 0.12 is about 7 degrees from edge-on; closer than that, a small pointer move would sweep a
  // large angle on the ring's plane.
  if (std::abs(glm::dot(a, unit_or_zero(eye - centre))) < 0.12f) return std::nullopt;
  const float denom = glm::dot(a, ray.direction);
  if (std::abs(denom) < 0.00001f) return std::nullopt;
  const float t = glm::dot(a, centre - ray.origin) / denom;
  // The negated form rejects NaN as well as a plane behind the ray's start or very far off.
  if (!(t > 0.0f && t < 10000.0f)) return std::nullopt;
  const glm::vec3 n = unit_or_zero(ray.origin + ray.direction * t - centre);
  // A hit on the centre itself has no direction to measure an angle from.
  if (n == glm::vec3(0.0f)) return std::nullopt;
  return n;
}

// An arrow's coordinate along its axis line through `centre`, or the dot's
// point on the camera-facing plane through it, under the ray.
std::optional<glm::vec3> drag_point(std::int64_t kind, std::uint64_t axis, const Ray& ray, const glm::vec3& centre,
                                    const RenderView& view) {
  if (kind == kGizmoArrow) {
    const glm::vec3& a = kAxes[axis];
    const float l = glm::dot(a, ray.direction);
    // Finds where the axis line comes closest to the ray; both directions must have unit length
    // for this formula. With the centre at the origin, the X axis and a ray from (2, 0, 5) along
    // -Z, l is 0, dot(a, w) is -2 and s is 2.
    const glm::vec3 w = centre - ray.origin;
    // Near zero the ray runs along the axis, within about 0.6 degrees, and has no single closest
    // point.
    if (std::abs(1.0f - l * l) < 0.0001f) return std::nullopt;
    const float s = (l * glm::dot(ray.direction, w) - glm::dot(a, w)) / (1.0f - l * l);
    if (!std::isfinite(s)) return std::nullopt;
    // The coordinate travels in x alone; drag_step reads just that component for an arrow.
    return glm::vec3(s, 0.0f, 0.0f);
  }
  // The plane faces the camera, so a dot drag keeps the object at the same depth in the view.
  const glm::vec3 n = view_forward(view.view);
  const float denom = glm::dot(n, ray.direction);
  if (std::abs(denom) < 0.00001f) return std::nullopt;
  const float t = glm::dot(n, centre - ray.origin) / denom;
  if (!(t > 0.0f && t < 10000.0f)) return std::nullopt;
  return ray.origin + ray.direction * t;
}

// Halves away from zero.
float snap_to(float v, float step) { return std::round(v / step) * step; }

// The parent's world matrix; identity without a parent or its GlobalTransform.
glm::mat4 parent_world(const World& world, Entity e) {
  if (auto parent = world.get<zem_scene::Parent>(e))
    if (auto global = world.get<zem_scene::GlobalTransform>(parent->entity)) return global->matrix;
  return glm::mat4(1.0f);
}

// The rotation of a world matrix with its scale divided out; none for a
// matrix without an inverse.
std::optional<glm::quat> world_rotation(const glm::mat4& m) {
  // A parent scaled to 0 on some axis has no inverse, and splitting its matrix would divide by
  // that 0.
  if (!checked_inverse(m)) return std::nullopt;
  const glm::quat q = glm::normalize(glm::quat_cast(split_world_matrix(m).rotation));
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
  return q;
}

void report_scaled_parent(EditorState& state, Entity e) {
  set_status(state, fmt::format("Can't move {}: its parent is scaled to 0", object_display_name(state.app->world, e)));
}

// Applies one frame of a drag. Every early return leaves the object where the last good frame put
// it, and the drag itself goes on.
void drag_step(GizmoDrag& drag, const zem_gui::Context& gui, EditorState& state, const ImRect& rect,
               const RenderView& view, std::optional<Entity> rig_target) {
  World& world = state.app->world;
  const std::optional<ImVec2> pointer = pointer_position();
  if (!pointer) return;
  const Ray ray = view_ray(zem_render::draw::camera_view_proj(view), rect, *pointer);
  if (!finite_ray(ray)) return;
  const bool snap = gesture_modifier_held(state.controls.gestures.snap_gizmo, gui.input().modifiers);
  // The axis indexes tables of three entries.
  const std::uint64_t axis = std::min<std::uint64_t>(drag.axis, 2);

  if (drag.kind == kGizmoRing) {
    // A start_point of zero marks a ring drag that began without a hit on the ring's plane. It
    // can't be mistaken for a real hit, since ring_hit returns unit vectors.
    if (drag.start_point != glm::vec3(0.0f)) {
      if (auto n = ring_hit(ray, drag.start_position, axis, view.camera_position)) {
        const glm::vec3 prev = drag.start_point;
        // Adds the signed angle between the last hit and this one, then makes this hit the new
        // reference. Summing small steps lets a turn pass 180 degrees: from 170, a further 20
        // gives 190 and not -170. On a frame without a hit the angle holds, and the next hit is
        // measured from the last good one.
        drag.angle += std::atan2(glm::dot(kAxes[axis], glm::cross(prev, *n)), glm::dot(prev, *n));
        drag.start_point = *n;
      }
    } else {
      // The fallback uses the whole horizontal distance from the press: 100 points to the right
      // give 60 degrees.
      drag.angle = (pointer->x - drag.start_pointer.x) * kFallbackTurn;
    }
    float degrees = drag.angle * 57.29578f;
    // Snapping rounds a copy and leaves drag.angle exact, so letting go of the modifier returns to
    // the free angle. 37 degrees snaps to 30, and 38 to 45.
    if (snap) degrees = snap_to(degrees, 15.0f);
    const glm::quat turn = glm::angleAxis(glm::radians(degrees), kAxes[axis]);
    // With the turn on the left, the object rotates about the world's axes and not its own.
    const glm::quat world_turned = turn * drag.start_rotation;
    const bool has_parent = world.has<zem_scene::Parent>(drag.entity);
    const std::optional<glm::quat> parent = has_parent ? world_rotation(parent_world(world, drag.entity))
                                                       : std::optional<glm::quat>(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    if (!parent) {
      report_scaled_parent(state, drag.entity);
      return;
    }
    // The world rotation is parent times local, so the parent's inverse brings it back to local;
    // for a unit quaternion the conjugate is that inverse.
    const glm::quat local = glm::normalize(glm::conjugate(*parent) * world_turned);
    if (!std::isfinite(local.w) || !std::isfinite(local.x) || !std::isfinite(local.y) || !std::isfinite(local.z))
      return;
    if (auto transform = world.get_mut<zem_scene::Transform>(drag.entity)) transform->rotation = local;
    return;
  }

  const auto point = drag_point(drag.kind, axis, ray, drag.start_position, view);
  if (!point) return;
  const glm::vec3 delta =
      drag.kind == kGizmoArrow ? kAxes[axis] * (point->x - drag.start_point.x) : *point - drag.start_point;
  // The move is measured from the start of the drag on each frame, so rounding errors and snapping
  // don't build up.
  glm::vec3 target = drag.start_position + delta;
  if (snap) {
    if (drag.kind == kGizmoArrow) {
      // The position is snapped, not the distance moved: an object at 0.3 dragged by 0.4 lands on
      // 0.5, not 0.8. An arrow leaves the other two coordinates as they were.
      target[static_cast<int>(axis)] = snap_to(target[static_cast<int>(axis)], 0.5f);
    } else {
      for (int i = 0; i < 3; ++i) target[i] = snap_to(target[i], 0.5f);
    }
  }
  // This has to follow the snapping, which would round z as well in a dot drag.
  if (flat_view(view)) target.z = drag.start_position.z;
  if (!finite(target)) return;
  // With a rig target, a RigVolume is moved through the rig's own function, and its Transform
  // isn't set here.
  if (rig_target && world.has<zem_gamesys::rig::RigVolume>(drag.entity)) {
    zem_rigg::drag_rig_volume(world, *rig_target, drag.entity, target);
    return;
  }
  if (!set_world_translation(world, drag.entity, target)) report_scaled_parent(state, drag.entity);
}

}  // namespace

std::optional<GizmoTarget> gizmo_target(const EditorState& state) {
  // One gate for picking, dragging and drawing: there are no handles while playing, in canvas mode
  // or while sculpting, nor for a selection that is dead or lacks either transform.
  if (state.playing || state.canvas_mode || sculpt_tool_on(state) || !state.selection) return std::nullopt;
  const World& world = state.app->world;
  const Entity e = *state.selection;
  if (!world.is_alive(e) || !world.has<zem_scene::Transform>(e)) return std::nullopt;
  const auto global = world.get<zem_scene::GlobalTransform>(e);
  if (!global) return std::nullopt;
  const glm::vec3 centre(global->matrix[3]);
  if (!finite(centre)) return std::nullopt;
  return GizmoTarget{e, centre};
}

// The world length that covers 90 points at `point`, so the gizmo keeps its size on screen at any
// distance. It is measured with one unit to the camera's right: at 30 points per unit the result
// is 3.
std::optional<float> gizmo_world_size(const RenderView& view, const ImRect& rect, const glm::vec3& point) {
  const glm::mat4 view_proj = zem_render::draw::camera_view_proj(view);
  const auto a = project_to_screen(view_proj, rect, point);
  const auto b = project_to_screen(view_proj, rect, point + view_right(view.view));
  if (!a || !b) return std::nullopt;
  const float points_per_unit = distance(*a, *b);
  // The negated form also turns away NaN, along with a scale too small to divide by.
  if (!(points_per_unit > 0.001f)) return std::nullopt;
  return kGizmoPoints / points_per_unit;
}

GizmoHandle gizmo_hover(const EditorState& state, const RenderView& view, const ImRect& rect, ImVec2 pointer) {
  const auto target = gizmo_target(state);
  if (!target) return {};
  const auto g = geometry(view, rect, target->position);
  if (!g) return {};
  // The dot is tested first and wins outright, because the arrows all start under it.
  if (distance(pointer, g->centre) <= kDotRadius) return {kGizmoDot, 0};
  GizmoHandle best;
  float best_score = std::numeric_limits<float>::infinity();
  for (const GizmoArrow& arrow : g->arrows) {
    const float d = segment_distance(pointer, arrow.base, arrow.tip);
    // The limit applies to the true distance, while the comparison uses the reduced one. An arrow
    // 6 points away scores 4 and beats a ring at 5, but loses to a ring at 3.
    if (d <= kPickRadius && d - kArrowBonus < best_score) {
      best_score = d - kArrowBonus;
      best = {kGizmoArrow, arrow.axis};
    }
  }
  if (g->size) {
    // The far half of a ring can be caught too; `front` plays no part in picking.
    for (std::uint64_t axis : ring_axes(view)) {
      const auto ring = ring_points(g->view_proj, rect, target->position, axis, *g->size, view.camera_position);
      float d = std::numeric_limits<float>::infinity();
      for (std::size_t i = 1; i < ring.size(); ++i) {
        const float s = segment_distance(pointer, ring[i - 1].at, ring[i].at);
        if (!std::isnan(s)) d = std::min(d, s);
      }
      if (d <= kPickRadius && d < best_score) {
        best_score = d;
        best = {kGizmoRing, axis};
      }
    }
  }
  return best;
}

// True on a frame that runs a drag step, on a click on a handle, and on the frame where the
// pointer's drag stops after a gizmo drag. A drag that starts in this call goes straight on to its
// first step.
bool move_gizmo(GizmoDrag& drag, const ViewResponse& response, const zem_gui::Context& gui, EditorState& state,
                const ImRect& rect, const RenderView& view, std::optional<Entity> rig_target) {
  const int button = gui_button(state.controls.gestures.gizmo);
  GizmoHandle hovered;
  if (response.hovered)
    if (auto at = pointer_position()) hovered = gizmo_hover(state, view, rect, *at);

  if (response.drag_started && ImGui::IsMouseDown(button)) {
    // The handle is looked up where the button went down, so a pointer that has since slid off a
    // thin handle still catches it.
    const std::optional<ImVec2> start = press_origin(button) ? press_origin(button) : pointer_position();
    const auto target = gizmo_target(state);
    if (start && target) {
      const GizmoHandle handle = gizmo_hover(state, view, rect, *start);
      const Ray ray = view_ray(zem_render::draw::camera_view_proj(view), rect, *start);
      if (handle.kind != kGizmoNone && finite_ray(ray)) {
        std::optional<glm::vec3> point;
        if (handle.kind == kGizmoRing) {
          // A ring seen edge-on still starts a drag: the zero point sends drag_step to its
          // fallback by pointer distance. An arrow or dot without a point starts none.
          point = ring_hit(ray, target->position, handle.axis, view.camera_position).value_or(glm::vec3(0.0f));
        } else {
          point = drag_point(handle.kind, handle.axis, ray, target->position, view);
        }
        if (point) {
          const World& world = state.app->world;
          // gizmo_target has already made sure that the entity has a Transform.
          const glm::quat own = world.get<zem_scene::Transform>(target->entity)->rotation;
          const glm::quat parent =
              world_rotation(parent_world(world, target->entity)).value_or(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
          // From here on a kind other than kGizmoNone means that a drag is running, so it is set
          // together with all the start values that drag_step needs.
          drag.kind = handle.kind;
          drag.axis = handle.axis;
          drag.entity = target->entity;
          drag.start_rotation = parent * own;
          drag.start_pointer = *start;
          drag.start_position = target->position;
          drag.start_point = *point;
          drag.angle = 0.0f;
        }
      }
    }
  }
  const bool dragging = drag.kind != kGizmoNone;
  // During a drag the dragged handle stays lit, even when the pointer has left it.
  drag.hovered_kind = dragging ? drag.kind : hovered.kind;
  drag.hovered_axis = dragging ? drag.axis : hovered.axis;

  if (!dragging) return hovered.kind != kGizmoNone && view_clicked(response, button);
  if (response.dragged && ImGui::IsMouseDown(button) && state.app->world.is_alive(drag.entity)) {
    drag_step(drag, gui, state, rect, view, rig_target);
    return true;
  }
  // The drag ends when the button is up, the response no longer drags or the entity has died. The
  // highlight goes back to what lies under the pointer.
  drag.kind = kGizmoNone;
  drag.hovered_kind = hovered.kind;
  drag.hovered_axis = hovered.axis;
  return response.drag_stopped;
}

void draw_move_gizmo(const Painter& painter, const GizmoDrag& drag, const EditorState& state, const ImRect& rect,
                     const RenderView& view, bool light) {
  const auto target = gizmo_target(state);
  if (!target) return;
  const auto g = geometry(view, rect, target->position);
  if (!g) return;
  ImDrawList* list = painter.list;
  const bool dragging = drag.kind != kGizmoNone;

  // Rings: every ring with the hovered one last; only the dragged ring
  // during a ring drag; none during an arrow or dot drag.
  if (g->size && (!dragging || drag.kind == kGizmoRing)) {
    std::vector<std::uint64_t> axes;
    for (std::uint64_t axis : ring_axes(view)) {
      if (dragging && axis != drag.axis) continue;
      if (!dragging && drag.hovered_kind == kGizmoRing && axis == drag.hovered_axis) continue;
      axes.push_back(axis);
    }
    // The hovered ring is drawn last so that it lies over the others where they cross.
    if (!dragging && drag.hovered_kind == kGizmoRing) axes.push_back(drag.hovered_axis);
    for (std::uint64_t axis : axes) {
      const auto ring = ring_points(g->view_proj, rect, target->position, axis, *g->size, view.camera_position);
      const bool lit = drag.hovered_kind == kGizmoRing && drag.hovered_axis == axis;
      const Rgba colour = axis_colour(axis, light);
      for (std::size_t i = 1; i < ring.size(); ++i) {
        if (lit) {
          list->AddLine(ring[i - 1].at, ring[i].at, to_gui(colour), 3.5f);
        } else if (ring[i - 1].front && ring[i].front) {
          list->AddLine(ring[i - 1].at, ring[i].at, to_gui(scaled(colour, 0.85f)), 2.0f);
        } else {
          list->AddLine(ring[i - 1].at, ring[i].at, to_gui(scaled(colour, 0.30f)), 1.2f);
        }
      }
    }
  }

  if (drag.kind == kGizmoRing) {
    const std::uint64_t axis = std::min<std::uint64_t>(drag.axis, 2);
    const std::string label = gizmo_angle_label(axis, drag.angle);
    const ImVec2 size = text_size(*painter.gui, label, 12.5f);
    // The label is centred 124 points above the gizmo's centre, beyond the reach of a 90-point
    // arrow and its letter.
    const ImVec2 origin(g->centre.x - size.x * 0.5f, g->centre.y - 124.0f);
    const ImRect box(ImVec2(origin.x - 8.0f, origin.y - 4.0f),
                     ImVec2(origin.x + size.x + 8.0f, origin.y + size.y + 4.0f));
    const Rgba fill = theme_colour(ColourRole::WindowFill, light);
    zem_gui::fill_rounded_rect(list, box, zem_gui::Corners::all(6.0f), to_gui(fill));
    zem_gui::stroke_rounded_rect(list, box, zem_gui::Corners::all(6.0f), to_gui(axis_colour(axis, light)), 1.0f);
    const Rgba text = theme_colour(ColourRole::Text, light);
    paint_text(list, *painter.gui, label, 12.5f, to_gui(text), origin, ImVec2(0.0f, 0.0f));
  }

  // Arrows, the hovered one last.
  std::vector<GizmoArrow> arrows = g->arrows;
  // Moves the hovered arrow to the end so it is painted on top, and keeps the order of the rest.
  std::stable_partition(arrows.begin(), arrows.end(), [&](const GizmoArrow& a) {
    return !(drag.hovered_kind == kGizmoArrow && drag.hovered_axis == a.axis);
  });
  for (const GizmoArrow& arrow : arrows) {
    const bool lit = drag.hovered_kind == kGizmoArrow && drag.hovered_axis == arrow.axis;
    Rgba colour = axis_colour(arrow.axis, light);
    // During a drag the other arrows fade; a ring or dot drag fades them all.
    if (dragging && !lit) colour = scaled(colour, 0.35f);
    const float width = lit ? 4.0f : 2.5f;
    const float head = lit ? 15.0f : 13.0f;
    ImVec2 t(arrow.tip.x - arrow.base.x, arrow.tip.y - arrow.base.y);
    if (const float length = std::hypot(t.x, t.y); length > 0.0f) t = ImVec2(t.x / length, t.y / length);
    // The shaft stops at the base of the head, so a thick line doesn't show past the pointed tip.
    const ImVec2 neck(arrow.tip.x - t.x * head, arrow.tip.y - t.y * head);
    const ImVec2 p(-t.y * head * 0.45f, t.x * head * 0.45f);
    const ImU32 c = to_gui(colour);
    list->AddLine(arrow.base, neck, c, width);
    list->AddTriangleFilled(arrow.tip, ImVec2(neck.x + p.x, neck.y + p.y), ImVec2(neck.x - p.x, neck.y - p.y), c);
    paint_text(list, *painter.gui, kAxisNames[arrow.axis], lit ? 13.0f : 11.5f, c,
               ImVec2(arrow.tip.x + t.x * 10.0f, arrow.tip.y + t.y * 10.0f), ImVec2(0.5f, 0.5f));
  }

  // The dot is painted last, over the feet of the arrows, which matches its first place in
  // gizmo_hover.
  const bool dot_lit = drag.hovered_kind == kGizmoDot;
  const Rgba dot_fill = theme_colour(dot_lit ? ColourRole::AccentButtonHovered : ColourRole::SceneMoveDot, light);
  const float radius = dot_lit ? 8.5f : 7.0f;
  list->AddCircleFilled(g->centre, radius, to_gui(dot_fill));
  list->AddCircle(g->centre, radius, to_gui(theme_colour(ColourRole::SceneMoveDotOutline, light)), 0, 1.5f);
}

// None means there is no gizmo; an empty list means there is one, but its centre doesn't project
// or no arrow is long enough to offer.
std::optional<std::vector<GizmoArrow>> gizmo_axis_handles(const EditorState& state, const RenderView& view,
                                                          const ImRect& rect) {
  const auto target = gizmo_target(state);
  if (!target) return std::nullopt;
  const auto g = geometry(view, rect, target->position);
  if (!g) return std::vector<GizmoArrow>{};
  return g->arrows;
}

// Puts the entity at a world position by writing its local Transform. When the position isn't
// finite, the parent's matrix has no inverse or there is no Transform, it returns false and has
// changed nothing.
bool set_world_translation(World& world, Entity entity, const glm::vec3& position) {
  if (!finite(position)) return false;
  glm::vec3 local = position;
  if (world.get<zem_scene::Parent>(entity)) {
    const auto inverse = checked_inverse(parent_world(world, entity));
    if (!inverse) return false;
    local = glm::vec3(*inverse * glm::vec4(position, 1.0f));
    if (!finite(local)) return false;
  }
  auto transform = world.get_mut<zem_scene::Transform>(entity);
  if (!transform) return false;
  transform->translation = local;
  // The handle on the Transform is let go before the next one is asked for, so that just one
  // mutable handle is held at a time.
  transform.reset();
  // The world position is updated at once, so code that reads GlobalTransform later in the frame,
  // such as gizmo_target, sees the new place. The rotation and scale columns stay as they are.
  if (auto global = world.get_mut<zem_scene::GlobalTransform>(entity)) global->matrix[3] = glm::vec4(position, 1.0f);
  return true;
}

// Whole degrees with the sign written out: axis 1 and 0.5 radians give "Y +29°".
std::string gizmo_angle_label(std::uint64_t axis, float radians) {
  return fmt::format("{} {:+.0f}\u00B0", kAxisNames[std::min<std::uint64_t>(axis, 2)], radians * 57.29578f);
}

}  // namespace zem_editor
