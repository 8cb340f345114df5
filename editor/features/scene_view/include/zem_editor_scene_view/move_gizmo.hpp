// The move and rotate gizmo of the selected object: three world-axis arrows
// that move it along x, y and z, three rings that turn it about those axes
// and a centre dot that moves it in the plane facing the camera (in 2D only
// the x and y arrows, the z ring and the dot, and z never changes). A
// constant 90 points on screen whatever the distance; snapping to 0.5 and
// 15° while the snap modifier is held. Rig volumes in Rig mode move through
// the rig tools. Records no undo step of its own: the per-frame recording
// turns a finished drag into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/ext/quaternion_float.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_gui/context.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// Handle kinds.
inline constexpr std::int64_t kGizmoNone = -1;
inline constexpr std::int64_t kGizmoArrow = 0;
inline constexpr std::int64_t kGizmoRing = 1;
inline constexpr std::int64_t kGizmoDot = 2;

// The gizmo's drag, kept by the Scene View from frame to frame.
struct GizmoDrag {
  std::int64_t kind = kGizmoNone;  // the handle dragged; none while no drag runs
  std::uint64_t axis = 0;
  glm::quat start_rotation{1.0f, 0.0f, 0.0f, 0.0f};  // the object's world rotation at the start
  zem_ecs::Entity entity{};
  ImVec2 start_pointer{};
  glm::vec3 start_position{0.0f};  // the object's world position at the start
  // An arrow's coordinate (s0, 0, 0), the dot's point on its plane, or a
  // ring's unit vector from the centre (zero when the ring plane was missed).
  glm::vec3 start_point{0.0f};
  float angle = 0.0f;  // radians turned by a ring drag, unsnapped
  std::int64_t hovered_kind = kGizmoNone;
  std::uint64_t hovered_axis = 0;
};

struct GizmoHandle {
  std::int64_t kind = kGizmoNone;
  std::uint64_t axis = 0;
  friend bool operator==(const GizmoHandle&, const GizmoHandle&) = default;
};

struct GizmoTarget {
  zem_ecs::Entity entity;
  glm::vec3 position{0.0f};
};

// The selected object the gizmo stands on: not while playing, in Canvas
// mode or with the terrain tool active; the selection must be alive with a
// Transform and a GlobalTransform, whose translation is the centre.
std::optional<GizmoTarget> gizmo_target(const EditorState& state);

// The world length covering 90 points on screen at the point; none when
// the point or its neighbour to the camera's right doesn't project, or they
// land within 0.001 points.
std::optional<float> gizmo_world_size(const zem_render::draw::RenderView& view, const ImRect& rect,
                                      const glm::vec3& point);

// The handle under the pointer: the dot within 10 points of the centre,
// else the nearest arrow or ring within 9 points, arrows scored 2 points
// nearer than they are; none without a target.
GizmoHandle gizmo_hover(const EditorState& state, const zem_render::draw::RenderView& view, const ImRect& rect,
                        ImVec2 pointer);

// One frame of the gizmo's pointer handling; true when the gizmo took the
// pointer (a drag of a handle, or a click on one).
bool move_gizmo(GizmoDrag& drag, const ViewResponse& response, const zem_gui::Context& gui, EditorState& state,
                const ImRect& rect, const zem_render::draw::RenderView& view,
                std::optional<zem_ecs::Entity> rig_target);

// Draws rings, the ring drag's angle label, arrows and the dot.
void draw_move_gizmo(const Painter& painter, const GizmoDrag& drag, const EditorState& state, const ImRect& rect,
                     const zem_render::draw::RenderView& view, bool light_scene_view);

// The visible arrows, in axis order; none without a target.
struct GizmoArrow {
  std::uint64_t axis = 0;
  ImVec2 base;
  ImVec2 tip;
};
std::optional<std::vector<GizmoArrow>> gizmo_axis_handles(const EditorState& state,
                                                          const zem_render::draw::RenderView& view, const ImRect& rect);

// Moves the entity so that its world position is `position`: its
// Transform under the parent's world matrix, and its own GlobalTransform's
// translation at once. False, writing nothing, when the parent's matrix has
// no inverse (a parent scaled to 0) or the result is not finite.
bool set_world_translation(zem_ecs::World& world, zem_ecs::Entity entity, const glm::vec3& position);

// The ring drag's label: "Y +45°", whole degrees with the sign.
std::string gizmo_angle_label(std::uint64_t axis, float radians);

}  // namespace zem_editor
