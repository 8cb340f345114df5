// The Scene View's camera, which belongs to the editor and never to the
// scene: orbiting a look-at point in 3D, looking down -z onto the xy plane in
// 2D. Its moves (keys, wheel, drags, framing, automatic rotation, the 2D
// switch), its matrices and the projection helpers the scene-view tools
// share. Right-handed, y up; screen points grow downward.
#pragma once

#include <array>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/world.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/input.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// Where a framing animation is heading.
struct FramingGoal {
  glm::vec3 centre{0.0f};
  float distance = 9.0f;
  float height = 10.0f;
  friend bool operator==(const FramingGoal&, const FramingGoal&) = default;
};

struct EditorCamera {
  std::optional<FramingGoal> framing;
  glm::vec3 target{0.0f, 0.5f, 0.0f};  // the look-at point
  float yaw = 0.6f;                    // about the vertical axis through target
  float pitch = 0.42f;                 // elevation, within -1.54 .. 1.54
  float distance = 9.0f;               // 3D, within 0.3 .. 1500
  float height = 10.0f;                // world height the 2D view shows, within 0.5 .. 2000
  bool two_d = false;
  bool auto_rotate = false;
  friend bool operator==(const EditorCamera&, const EditorCamera&) = default;
};

inline constexpr float kMinDistance = 0.3f;
inline constexpr float kMaxDistance = 1500.0f;
inline constexpr float kMinHeight = 0.5f;
inline constexpr float kMaxHeight = 2000.0f;
inline constexpr float kPitchLimit = 1.54f;

// The eye: orbiting target in 3D, 50 units above it on z in 2D.
glm::vec3 editor_eye(const EditorCamera& camera);
// A right-handed look-at matrix with +y up.
glm::mat4 editor_view_matrix(const EditorCamera& camera);
// The view and projection (depth 0 .. 1, clip y growing downward) and the
// eye for the renderer, for a view of this width / height.
zem_render::draw::RenderView editor_view_projection(const EditorCamera& camera, float aspect);

// The keyboard move of one frame; nothing without a camera key held.
void update_editor_camera(EditorCamera& camera, const CameraMoveInput& input);
// The wheel: `scroll` points of vertical scroll, reversed by `invert`.
void zoom_editor_camera(EditorCamera& camera, float scroll, bool invert);
// A drag of (dx, dy) points turning the 3D camera.
void orbit_editor_camera(EditorCamera& camera, float dx, float dy);
// A drag of (dx, dy) points sliding the view so the scene follows the
// pointer; `view` is this frame's view matrix, `view_height` the view's
// height in points.
void pan_editor_camera(EditorCamera& camera, const glm::mat4& view, float dx, float dy, float view_height);

// Which pointer buttons are down.
struct PointerButtonsDown {
  bool left = false;
  bool middle = false;
  bool right = false;
  bool operator[](PointerButton b) const {
    return b == PointerButton::Left ? left : b == PointerButton::Middle ? middle : right;
  }
};
enum class CameraDrag : std::uint8_t { None, Orbit, Pan };
// What a continuing drag does to the camera under the gesture settings.
CameraDrag camera_drag(const Gestures& gestures, const PointerButtonsDown& buttons,
                       const zem_gui::KeyModifiers& modifiers, bool canvas_tool, bool two_d);

// The goal that frames a sphere (the selection's bounds) from where the
// camera stands.
FramingGoal framing_goal(const EditorCamera& camera, const glm::vec3& centre, float radius);
// Starts easing towards the goal; a goal that is not finite is ignored.
void start_framing(EditorCamera& camera, const FramingGoal& goal);
// One frame of the framing animation; it ends on arrival.
void step_framing(EditorCamera& camera, float dt);
// One frame of the automatic rotation (3D only).
void step_auto_rotate(EditorCamera& camera, float dt);
// Switches between 3D and 2D.
void toggle_two_d(EditorCamera& camera);

// ---- Projection helpers of the scene-view tools ----

// Four flat corners (x, z offsets from `base`, at its height) on screen.
std::array<std::optional<ImVec2>, 4> project_rect_corners(const zem_render::draw::RenderView& view, const ImRect& rect,
                                                          const glm::vec3& base,
                                                          const std::array<glm::vec2, 4>& corners);
// Four points through an affine matrix.
std::array<glm::vec3, 4> transform_corners(const std::array<glm::vec3, 4>& points, const glm::mat4& m);
// The surface hit when there is one, else where the ray meets the plane
// (in front of it and nearer than 10000 units).
std::optional<glm::vec3> surface_or_plane_hit(const std::optional<glm::vec3>& surface, const zem_render::draw::Ray& ray,
                                              const glm::vec3& plane_point, const glm::vec3& plane_normal);
// Point `index` of the 48-point ring of the terrain brush outline, on the
// terrain's surface (or the fallback height off it), on screen.
std::optional<ImVec2> terrain_ring_point(int index, float centre_x, float centre_z, float radius, float fallback_height,
                                         const zem_gamesys::terrain::Terrain& terrain, const glm::mat4& world,
                                         const glm::mat4& view_proj, const ImRect& rect);

// Where the ray meets the entity's terrain; none without a Terrain and a
// GlobalTransform on it, or when the ray misses.
std::optional<TerrainPick> pick_terrain(const zem_ecs::World& world, zem_ecs::Entity entity,
                                        const zem_render::draw::Ray& ray);

}  // namespace zem_editor
