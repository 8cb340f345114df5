/*
 * Turns the editor camera's target, angles, distance and height into view matrices, and changes
 * them as the user moves, zooms, orbits and pans. In 2D the height sets the scale and the eye
 * looks straight along the z axis; otherwise the eye circles the target at the distance. Those
 * four moves drop a running framing goal, so that step_framing does not pull against the user.
 * They ignore or replace non-finite input, since a NaN once stored would stay in every later step.
 * The remaining functions project points to the screen and find hits on planes and terrain.
 */
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/controls_input.hpp"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/trigonometric.hpp>

#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

constexpr glm::vec3 kUp{0.0f, 1.0f, 0.0f};
// This and the sine below are half of the 45 degree field of view set in editor_view_projection;
// changing the angle there means changing both, or panning and framing lose their scale.
constexpr float kTanHalfFov = 0.41421357f;  // tan 22.5 degrees
constexpr float kSinHalfFov = 0.38268346f;  // sin 22.5 degrees
// The z of the 2D eye. With the clip range of 0.1 to 200 the 2D view shows z from 49.9 down to
// -150.
constexpr float kEye2d = 50.0f;

bool finite(float v) { return std::isfinite(v); }
bool finite(const glm::vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }

float clamp_distance(float d) { return std::clamp(d, kMinDistance, kMaxDistance); }
float clamp_height(float h) { return std::clamp(h, kMinHeight, kMaxHeight); }

// With both angles 0 the eye lies on the +z side: a target at the origin and distance 10 give (0,
// 0, 10). A positive pitch raises it.
glm::vec3 orbit_eye(const glm::vec3& target, float yaw, float pitch, float distance) {
  const float c = std::cos(pitch);
  return target + distance * glm::vec3(c * std::sin(yaw), std::sin(pitch), c * std::cos(yaw));
}

// The unit vector of v, or `fallback` when v has no usable length.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
  const float len = glm::length(v);
  // Written as a negated comparison so that a NaN length takes the fallback too.
  if (!(len > 1e-6f) || !finite(len)) return fallback;
  return v / len;
}

}  // namespace

glm::vec3 editor_eye(const EditorCamera& camera) {
  if (camera.two_d) return {camera.target.x, camera.target.y, kEye2d};
  return orbit_eye(camera.target, camera.yaw, camera.pitch, camera.distance);
}

glm::mat4 editor_view_matrix(const EditorCamera& camera) {
  if (camera.two_d) {
    // The same x and y as the eye, so the 2D view looks straight along -z whatever z the target
    // has.
    const glm::vec3 ground(camera.target.x, camera.target.y, 0.0f);
    return glm::lookAtRH(editor_eye(camera), ground, kUp);
  }
  return glm::lookAtRH(editor_eye(camera), camera.target, kUp);
}

zem_render::draw::RenderView editor_view_projection(const EditorCamera& camera, float aspect) {
  // A view collapsed to no width still gets a positive aspect, because the projections divide by
  // it.
  aspect = std::isfinite(aspect) ? std::fmax(aspect, 0.001f) : 1.0f;
  zem_render::draw::RenderView view;
  view.view = editor_view_matrix(camera);
  if (camera.two_d) {
    // Height 10 and aspect 2 show 20 units across and 10 up, centred on the target.
    const float h = camera.height * 0.5f;
    view.projection = glm::orthoRH_ZO(-h * aspect, h * aspect, -h, h, 0.1f, 200.0f);
    view.extent = 1000.0f;
    view.kind = zem_render::draw::kOrthographicView;
  } else {
    // The near plane moves out with the distance to save depth precision: 0.01 up to distance 2,
    // 0.05 at 10, and 0.5 from 100 on.
    const float near = std::clamp(0.005f * camera.distance, 0.01f, 0.5f);
    view.projection = glm::perspectiveRH_ZO(glm::radians(45.0f), aspect, near, 2000.0f);
    view.extent = std::clamp(6.0f * camera.distance, 40.0f, 600.0f);
    view.kind = zem_render::draw::kPerspectiveView;
  }
  // Vulkan's clip space has y growing downward.
  view.projection[1][1] = -view.projection[1][1];
  view.camera_position = editor_eye(camera);
  view.editor_view = zem_render::draw::kEditorCameraView;
  return view;
}

void update_editor_camera(EditorCamera& camera, const CameraMoveInput& input) {
  // Without movement the function returns before the reset below, so a framing under way goes on.
  if (input.x == 0.0f && input.y == 0.0f && input.z == 0.0f) return;
  if (!finite(input.x) || !finite(input.y) || !finite(input.z) || !finite(input.dt)) return;
  camera.framing.reset();
  const float speed = input.fast ? 3.0f : 1.0f;
  // An exponential makes the zoom independent of the frame rate: two half steps multiply to one
  // whole. One second at z = 1 scales by about 0.50, or 0.12 when fast.
  const float factor = std::exp(-0.7f * input.z * speed * input.dt);
  // Units per second, growing with how much is in view: distance 10 gives 9, or 27 when fast. It
  // is taken before the zoom below changes the distance, and sizes under 1 count as 1 so that a
  // close camera still moves.
  const float reach = std::max(camera.two_d ? camera.height : camera.distance, 1.0f) * 0.9f * speed;
  if (camera.two_d) {
    camera.height = clamp_height(camera.height * factor);
    camera.target.x += input.x * reach * input.dt;
    camera.target.y += input.y * reach * input.dt;
    return;
  }
  camera.distance = clamp_distance(camera.distance * factor);
  const glm::vec3 eye = orbit_eye(camera.target, camera.yaw, camera.pitch, camera.distance);
  const glm::vec3 forward = unit_or(camera.target - eye, {0.0f, 0.0f, -1.0f});
  const glm::vec3 right = unit_or(glm::cross(forward, kUp), {1.0f, 0.0f, 0.0f});
  // Along the horizontal right and the world's up, never the tilted up.
  camera.target += (right * input.x + kUp * input.y) * reach * input.dt;
}

void zoom_editor_camera(EditorCamera& camera, float scroll, bool invert) {
  if (scroll == 0.0f || !finite(scroll)) return;
  camera.framing.reset();
  const float s = invert ? -scroll : scroll;
  // A scroll of 50 scales by e^-0.12, about 0.89; the same scroll back undoes it unless a clamp
  // stepped in.
  const float factor = std::exp(s / 50.0f * -0.12f);
  if (camera.two_d) {
    camera.height = clamp_height(camera.height * factor);
  } else {
    camera.distance = clamp_distance(camera.distance * factor);
  }
}

void orbit_editor_camera(EditorCamera& camera, float dx, float dy) {
  if (camera.two_d || !finite(dx) || !finite(dy)) return;
  camera.framing.reset();
  camera.yaw -= dx * 0.008f;
  // A dy of 100 tilts by 0.8 radians, about 46 degrees. The limit matters because at a right angle
  // the view would run parallel to kUp, and lookAtRH would find no sideways axis.
  camera.pitch = std::clamp(camera.pitch + dy * 0.008f, -kPitchLimit, kPitchLimit);
}

void pan_editor_camera(EditorCamera& camera, const glm::mat4& view, float dx, float dy, float view_height) {
  if (!finite(dx) || !finite(dy)) return;
  camera.framing.reset();
  view_height = std::isfinite(view_height) ? std::max(view_height, 1.0f) : 1.0f;
  if (camera.two_d) {
    // World units per unit of drag: height 10 in a view 500 high gives 0.02, so a drag of 100
    // shifts the target by 2 and the scene keeps up with the pointer.
    const float s = camera.height / view_height;
    camera.target.x -= dx * s;
    camera.target.y += dy * s;
    return;
  }
  // The visible height at the target's depth over the view's height: distance 10 and 500 give 8.28
  // / 500, about 0.0166. Things at that depth follow the pointer, while nearer ones run ahead of
  // it.
  const float s = camera.distance * 2.0f * kTanHalfFov / view_height;
  // The rows of the view matrix are the camera's axes in world space.
  const glm::vec3 right(view[0][0], view[1][0], view[2][0]);
  const glm::vec3 up(view[0][1], view[1][1], view[2][1]);
  const glm::vec3 move = (up * dy - right * dx) * s;
  if (finite(move)) camera.target += move;
}

CameraDrag camera_drag(const Gestures& gestures, const PointerButtonsDown& buttons,
                       const zem_gui::KeyModifiers& modifiers, bool canvas_tool, bool two_d) {
  const bool alternate = gesture_modifier_held(gestures.alternate_orbit, modifiers);
  const bool orbit_button = buttons[gestures.orbit];
  const bool pan_button = buttons[gestures.pan];
  // Away from a canvas tool the modifier makes the pan button orbit as well. When an orbit is
  // meant it wins over a pan button held at the same time, except in 2D, where every drag ends as
  // a pan.
  const bool orbit_intent = canvas_tool ? orbit_button && !alternate : orbit_button || (alternate && pan_button);
  if (pan_button || buttons[gestures.alternate_pan])
    return orbit_intent && !two_d ? CameraDrag::Orbit : CameraDrag::Pan;
  if (orbit_intent) return two_d ? CameraDrag::Pan : CameraDrag::Orbit;
  // On the canvas the modifier turns an orbit drag into a pan.
  if (canvas_tool && alternate && orbit_button) return CameraDrag::Pan;
  return CameraDrag::None;
}

FramingGoal framing_goal(const EditorCamera& camera, const glm::vec3& centre, float radius) {
  // fmax passes over a NaN, so a broken radius becomes 0.25 like one that is too small.
  const float r = std::fmax(radius, 0.25f);
  // Both sizes start from the camera's own, and only the current mode's is replaced, so framing in
  // 2D does not disturb the distance used in 3D.
  FramingGoal goal{centre, camera.distance, camera.height};
  if (camera.two_d) {
    goal.height = r * 3.0f;
  } else {
    // A sphere just fits the field of view at r / sin 22.5 degrees, and 1.15 leaves a margin:
    // radius 1 gives 2.61 * 1.15, about 3.0.
    goal.distance = r / kSinHalfFov * 1.15f;
  }
  goal.distance = clamp_distance(goal.distance);
  goal.height = clamp_height(goal.height);
  return goal;
}

void start_framing(EditorCamera& camera, const FramingGoal& goal) {
  // A goal from broken bounds would leave the camera nowhere.
  if (!finite(goal.centre) || !finite(goal.distance) || !finite(goal.height)) return;
  camera.framing = goal;
}

void step_framing(EditorCamera& camera, float dt) {
  if (!camera.framing || !finite(dt)) return;
  const FramingGoal& goal = *camera.framing;
  // The share of the remaining way covered in this step, the same over time at any frame rate: 0.1
  // seconds cover about 59 percent. A negative dt counts as 0 and moves nothing.
  const float a = 1.0f - std::exp(-9.0f * std::fmax(dt, 0.0f));
  camera.target += (goal.centre - camera.target) * a;
  camera.distance += (goal.distance - camera.distance) * a;
  camera.height += (goal.height - camera.height) * a;
  // The approach never quite arrives by itself, so within 0.001 on all three values it snaps to
  // the goal and ends.
  if (glm::length(camera.target - goal.centre) < 0.001f && std::abs(camera.distance - goal.distance) < 0.001f &&
      std::abs(camera.height - goal.height) < 0.001f) {
    camera.target = goal.centre;
    camera.distance = goal.distance;
    camera.height = goal.height;
    // `goal` refers into this optional, so the reset has to come after its last use.
    camera.framing.reset();
  }
}

void step_auto_rotate(EditorCamera& camera, float dt) {
  // About 20 degrees per second, a full turn in some 18 seconds. The framing goal is kept, so the
  // camera can turn while it is being framed.
  if (camera.auto_rotate && !camera.two_d && finite(dt)) camera.yaw += 0.35f * dt;
}

void toggle_two_d(EditorCamera& camera) {
  camera.two_d = !camera.two_d;
  // Distance 10 becomes height 8, close to the 8.28 units the perspective shows at the target, so
  // the scale hardly jumps. Going back to 3D finds the distance as it was.
  if (camera.two_d) camera.height = std::clamp(camera.distance * 0.8f, 2.0f, 200.0f);
}

std::array<std::optional<ImVec2>, 4> project_rect_corners(const zem_render::draw::RenderView& view, const ImRect& rect,
                                                          const glm::vec3& base,
                                                          const std::array<glm::vec2, 4>& corners) {
  // The corners are offsets on the ground plane: their second value is added to z, and all four
  // stay at the base's height.
  const glm::mat4 vp = zem_render::draw::camera_view_proj(view);
  std::array<std::optional<ImVec2>, 4> out;
  for (std::size_t k = 0; k < 4; ++k)
    out[k] = project_to_screen(vp, rect, {base.x + corners[k].x, base.y, base.z + corners[k].y});
  return out;
}

std::array<glm::vec3, 4> transform_corners(const std::array<glm::vec3, 4>& points, const glm::mat4& m) {
  std::array<glm::vec3, 4> out;
  for (std::size_t k = 0; k < 4; ++k) out[k] = glm::vec3(m * glm::vec4(points[k], 1.0f));
  return out;
}

std::optional<glm::vec3> surface_or_plane_hit(const std::optional<glm::vec3>& surface, const zem_render::draw::Ray& ray,
                                              const glm::vec3& plane_point, const glm::vec3& plane_normal) {
  if (surface) return surface;
  const float denom = glm::dot(plane_normal, ray.direction);
  // Refuses a ray nearly parallel to the plane, which would divide by almost zero, and a NaN as
  // well.
  if (!(std::abs(denom) >= 0.00001f)) return std::nullopt;
  const float t = glm::dot(plane_normal, plane_point - ray.origin) / denom;
  // Planes behind the ray's origin or too far along it give no hit; t counts in lengths of the
  // ray's direction.
  if (!(t > 0.0f && t < 10000.0f)) return std::nullopt;
  return ray.origin + ray.direction * t;
}

std::optional<ImVec2> terrain_ring_point(int index, float centre_x, float centre_z, float radius, float fallback_height,
                                         const zem_gamesys::terrain::Terrain& terrain, const glm::mat4& world,
                                         const glm::mat4& view_proj, const ImRect& rect) {
  // The ring has 48 steps: index 12 is a quarter turn, towards +z, and index 48 falls on index 0
  // again and closes it.
  const float angle = static_cast<float>(index) / 48.0f * 2.0f * glm::pi<float>();
  const float x = centre_x + std::cos(angle) * radius;
  const float z = centre_z + std::sin(angle) * radius;
  // Just above the ground, so the outline is not hidden by it.
  const float y = zem_gamesys::terrain::terrain_height_at(terrain, x, z).value_or(fallback_height) + 0.05f;
  // Up to here the point is in the terrain's own space, where the height was looked up; `world`
  // must be applied before projecting.
  return project_to_screen(view_proj, rect, glm::vec3(world * glm::vec4(x, y, z, 1.0f)));
}

std::optional<TerrainPick> pick_terrain(const zem_ecs::World& world, zem_ecs::Entity entity,
                                        const zem_render::draw::Ray& ray) {
  const auto terrain = world.get<zem_gamesys::terrain::Terrain>(entity);
  const auto global = world.get<zem_scene::GlobalTransform>(entity);
  if (!terrain || !global) return std::nullopt;
  const zem_render::draw::TerrainHit hit = zem_render::draw::ray_hit_terrain(world, entity, *terrain, ray);
  if (!hit.hit) return std::nullopt;
  return TerrainPick{entity, global->matrix, hit.point, hit.distance};
}

}  // namespace zem_editor
