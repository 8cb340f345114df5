/*
 * Turns mouse drags in the scene view into a PathFollow path for the selected object, and paints
 * paths, the sketch in progress and collider outlines over the scene. Each frame canvas_sketch
 * routes the drag to a start, continue or end step, and CanvasSketch carries the state between
 * those frames. A drawing drag gathers world points in the sketch and writes the component only on
 * release, after thinning, while a drag that moves one path point writes to the live component as
 * it goes. Painting is separate and reads the same sketch and world: points are projected to the
 * screen and stroked as polylines that break wherever a point has no screen position.
 */
#include "zem_editor_scene_view/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "view_shapes.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_path/geometry.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::physics::PathFollow;
using zem_render::draw::Ray;
using zem_render::draw::RenderView;

namespace {

constexpr float kGrabRadius = 9.0f;  // points: a press this near a path point moves it

using view_shapes::distance;
using view_shapes::finite;

// The camera's scale in world units: its height in 2D, its distance in 3D. Point spacing and
// thinning tolerance are multiples of it, so strokes get finer as the user zooms in.
float zoom_of(const EditorCamera& camera) { return camera.two_d ? camera.height : camera.distance; }

// A zero vector would divide by zero and give NaN. A NaN length fails the first test and an
// infinite one the second, so both end in the fallback as well.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
  const float length = glm::length(v);
  return length > 0.0f && std::isfinite(length) ? v / length : fallback;
}

Ray pointer_ray(const RenderView& view, const ImRect& rect, ImVec2 at) {
  return view_ray(zem_render::draw::camera_view_proj(view), rect, at);
}

// The object's path point nearest the press, within the grab radius.
std::optional<std::size_t> grabbed_point(const World& world, Entity e, const glm::mat4& view_proj, const ImRect& rect,
                                         ImVec2 press) {
  const auto path = world.get<PathFollow>(e);
  if (!path) return std::nullopt;
  std::optional<std::size_t> best;
  // Starting at the radius lets one comparison do both jobs: a point must be closer than 9 to
  // count at all, and closer than the best so far to replace it. On a tie the lower index stays.
  float nearest = kGrabRadius;
  for (std::size_t i = 0; i < path->points.size(); ++i) {
    const auto at = project_to_screen(view_proj, rect, path->points[i]);
    if (!at) continue;
    const float d = distance(*at, press);
    if (d < nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

// Decides what the drag will do and fills the sketch for it. A press on an existing path point
// moves that point; any other press starts a stroke. Returns false, with the sketch untouched,
// when the object has no GlobalTransform.
bool start_drag(const zem_gui::Context& gui, EditorState& state, const EditorCamera& camera, CanvasSketch& sketch,
                const ImRect& rect, const RenderView& view, Entity selected) {
  World& world = state.app->world;
  const auto global = world.get<zem_scene::GlobalTransform>(selected);
  if (!global) return false;
  // The fourth column of the matrix is the object's world translation.
  const glm::vec3 position(global->matrix[3]);
  const int button = gui_button(state.controls.gestures.canvas_draw);
  // The pointer may already have travelled when the drag is reported, so the place where the
  // button went down is preferred. Testing the current position could miss the dot the user
  // pressed.
  const std::optional<ImVec2> press = press_origin(button) ? press_origin(button) : pointer_position();
  const glm::vec3 facing = view_forward(view.view);
  if (press) {
    if (auto index = grabbed_point(world, selected, zem_render::draw::camera_view_proj(view), rect, *press)) {
      sketch.mode = SketchMovePoint{*index};
      // Safe to dereference here, because grabbed_point returns an index only when the component
      // exists. The point then slides in a plane through its old position that faces the camera,
      // so it keeps its depth in the view.
      sketch.anchor = world.get<PathFollow>(selected)->points[*index];
      sketch.normal = facing;
      sketch.on_terrain = false;
      // An empty stroke also keeps draw_sketch from painting anything during a move.
      sketch.stroke.clear();
      sketch.prefix.clear();
      sketch.active = true;
      sketch.entity = selected;
      return true;
    }
  }
  // The points the new stroke continues from: the current path, or nothing when the restart
  // modifier is held.
  std::vector<glm::vec3> prefix;
  if (!gesture_modifier_held(state.controls.gestures.canvas_restart, gui.input().modifiers))
    if (auto path = world.get<PathFollow>(selected)) prefix = path->points;
  // A new path begins at the object itself. This also guarantees that back() below has an element
  // to return.
  if (prefix.empty()) prefix = {position};
  const glm::vec3 anchor = prefix.back();
  sketch.on_terrain = false;
  // In 2D the ground choice is ignored and the stroke stays in the plane facing the camera.
  if (state.canvas_on_ground && !camera.two_d) {
    sketch.normal = glm::vec3(0.0f, 1.0f, 0.0f);
    // Looks straight down from high above the anchor for the terrain under it. With the anchor at
    // y = 5 and terrain at y = 2, the stroke keeps a height of 3 above the terrain. With no
    // terrain there, on_terrain stays false and the stroke runs on the level plane through the
    // anchor.
    const Ray down{glm::vec3(anchor.x, 10000.0f, anchor.z), glm::vec3(0.0f, -1.0f, 0.0f)};
    if (auto hit = terrain_ray_hit(state, down)) {
      sketch.on_terrain = true;
      sketch.height_above_terrain = anchor.y - hit->y;
    }
  } else {
    sketch.normal = facing;
  }
  sketch.mode = SketchDraw{};
  // The stroke's first point repeats the last point of the prefix. end_drag and draw_sketch both
  // rely on this and skip the first stroke point when they join the two lists.
  sketch.stroke = {anchor};
  sketch.prefix = std::move(prefix);
  sketch.anchor = anchor;
  sketch.active = true;
  sketch.entity = selected;
  return true;
}

// Handles one frame of a running drag. A missing pointer, a ray that is not finite or a ray that
// hits nothing leaves the sketch as it was, so the drag can pick up again on a later frame.
void continue_drag(EditorState& state, const EditorCamera& camera, CanvasSketch& sketch, const ImRect& rect,
                   const RenderView& view) {
  const std::optional<ImVec2> at = pointer_position();
  if (!at) return;
  const Ray ray = pointer_ray(view, rect, *at);
  if (!finite_ray(ray)) return;
  World& world = state.app->world;
  if (const auto* moving = std::get_if<SketchMovePoint>(&sketch.mode)) {
    const auto hit = ray_plane_hit(ray, sketch.anchor, sketch.normal);
    if (!hit) return;
    // The path is looked up anew each frame and the index checked again, since the component may
    // have been removed or shortened after the drag began.
    if (auto path = world.get_mut<PathFollow>(sketch.entity); path && moving->index < path->points.size())
      path->points[moving->index] = *hit;
    return;
  }
  std::optional<glm::vec3> surface;
  // The terrain hit is raised by the height measured at the start, so the stroke follows hills at
  // a constant clearance. If the ray misses the terrain, surface stays empty and the plane through
  // the anchor decides.
  if (sketch.on_terrain) {
    if (auto hit = terrain_ray_hit(state, ray)) surface = *hit + glm::vec3(0.0f, sketch.height_above_terrain, 0.0f);
  }
  const auto point = surface_or_plane_hit(surface, ray, sketch.anchor, sketch.normal);
  if (!point || !finite(*point)) return;
  // The least distance between stored points, in world units. A zoom of 10 gives 0.04; a zoom of 2
  // would give 0.008 and is raised to 0.02.
  const float spacing = std::max(zoom_of(camera) * 0.004f, 0.02f);
  // Without this check a pointer held still would add the same point on every frame.
  if (!sketch.stroke.empty() && glm::distance(*point, sketch.stroke.back()) <= spacing) return;
  sketch.stroke.push_back(*point);
}

// A moved point is already in the component, so that mode only resets to drawing. A stroke is
// thinned, appended to the prefix and stored as the object's path.
void end_drag(EditorState& state, const EditorCamera& camera, CanvasSketch& sketch) {
  sketch.active = false;
  if (std::holds_alternative<SketchMovePoint>(sketch.mode)) {
    sketch.mode = SketchDraw{};
    return;
  }
  // Taking both lists out leaves the sketch empty even if one of the early returns below is taken,
  // so no stale preview stays on screen.
  std::vector<glm::vec3> stroke = std::exchange(sketch.stroke, {});
  std::vector<glm::vec3> points = std::exchange(sketch.prefix, {});
  // Grows with the zoom but stays between 0.01 and 0.2: a zoom of 10 gives 0.03, and a zoom of 100
  // would give 0.3 and is cut to 0.2.
  const float tolerance = std::min(std::max(zoom_of(camera) * 0.003f, 0.01f), 0.2f);
  const std::vector<glm::vec3> thinned = simplify_stroke(stroke, tolerance);
  // Leaves out the shared anchor. A prefix of A, B and a thinned stroke of B, C, D become A, B, C,
  // D; keeping both copies of B would put a segment of zero length in the path.
  if (!thinned.empty()) points.insert(points.end(), thinned.begin() + 1, thinned.end());
  // A single point is no path. This happens when a drag on an object without one never got beyond
  // the anchor.
  if (points.size() <= 1) return;
  World& world = state.app->world;
  if (!world.is_alive(sketch.entity)) return;
  // Starting from a copy of the existing component keeps its other fields; only points and playing
  // are replaced.
  PathFollow path = world.get_cloned<PathFollow>(sketch.entity).value_or(PathFollow{});
  path.points = std::move(points);
  path.playing = true;
  // Read before the insert below moves the path away, as the status text still needs it.
  const std::size_t count = path.points.size();
  (void)world.insert(sketch.entity, std::move(path));
  set_status(state, fmt::format("Path for {}: {} points. Rotate the view and drag again to keep drawing. {} to play.",
                                object_display_name(world, sketch.entity), count,
                                shortcut_hint(state.controls, Shortcut::Play)));
}

// Colours over the scene, the first while its backdrop is light.
using view_shapes::accent;
Rgba sketch_colour(bool light) { return theme_colour(ColourRole::AccentButtonHovered, light); }
Rgba handle_fill(bool light) { return theme_colour(ColourRole::WindowFill, light); }

// Keeps one slot for each input point, empty where it has no screen position, so an index means
// the same point in both lists.
std::vector<std::optional<ImVec2>> project_points(const glm::mat4& view_proj, const ImRect& rect,
                                                  std::span<const glm::vec3> points) {
  std::vector<std::optional<ImVec2>> screen;
  screen.reserve(points.size());
  for (const glm::vec3& p : points) screen.push_back(project_to_screen(view_proj, rect, p));
  return screen;
}

// The segments between consecutive points whose two ends are on screen
// (`at(i)` gives point i there, or none), each run of them as one polyline:
// the GUI library's joins between them, and one call per run.
template <typename At>
void stroke_runs(ImDrawList* list, std::size_t count, At&& at, ImU32 colour, float width) {
  // The draw list's path buffer is shared, so it is emptied before use and again at the end.
  list->PathClear();
  for (std::size_t i = 0; i < count; ++i) {
    if (const std::optional<ImVec2> p = at(i)) {
      list->PathLineTo(*p);
    } else if (list->_Path.Size < 2) {
      // A lone point between two gaps has no segment to draw and must not be joined to the next
      // run. With points 0, 1 and 3 on screen and 2 and 4 off it, 0 to 1 is stroked and 3 is
      // dropped.
      list->PathClear();
    } else {
      // PathStroke empties the path buffer itself, so the next run starts clean.
      list->PathStroke(colour, ImDrawFlags_None, width);
    }
  }
  // The last run has no gap after it to end it, so it is stroked here.
  if (list->_Path.Size >= 2) list->PathStroke(colour, ImDrawFlags_None, width);
  list->PathClear();
}

void stroke_projected(ImDrawList* list, std::span<const std::optional<ImVec2>> screen, ImU32 colour, float width) {
  stroke_runs(
      list, screen.size(), [&](std::size_t i) { return screen[i]; }, colour, width);
}

// World points projected straight into the draw list's path.
void stroke_world(ImDrawList* list, const glm::mat4& view_proj, const ImRect& rect, std::span<const glm::vec3> points,
                  ImU32 colour, float width) {
  stroke_runs(
      list, points.size(), [&](std::size_t i) { return project_to_screen(view_proj, rect, points[i]); }, colour, width);
}

// Samples and projects each path once, then uses the same screen points for the line, the
// direction arrows and the ring at its end. Paths that are not selected are fainter and thinner
// and get no arrows.
void draw_paths(const Painter& painter, const EditorState& state, const CanvasSketch& sketch, const ImRect& rect,
                const glm::mat4& view_proj, bool light) {
  const World& world = state.app->world;
  const std::optional<ImVec2> hover = pointer_position();
  ImDrawList* list = painter.list;
  for (const auto& [e, path] : world.iter<PathFollow>()) {
    // While a stroke is being drawn, draw_sketch shows the old points together with the new ones,
    // so the stored path is left out. During a point move it is still painted here, which shows
    // the change live.
    if (sketch.active && std::holds_alternative<SketchDraw>(sketch.mode) && sketch.entity == e) continue;
    const bool selected = state.selection == e;
    const Rgba colour = selected ? accent(light) : faded(accent(light), 0.45f);
    const std::vector<glm::vec3> samples = zem_path::sample_path_points(path);
    const std::vector<std::optional<ImVec2>> screen = project_points(view_proj, rect, samples);
    const ImU32 c = to_gui(colour);
    stroke_projected(list, screen, c, selected ? 2.5f : 1.5f);
    if (selected) {
      // Spreads about a dozen arrows over the path: 120 samples give a stride of 10 and arrows at
      // 0, 10 and so on up to 110. The minimum of 1 keeps the loop advancing when there are fewer
      // than 12 samples.
      const std::size_t stride = std::max<std::size_t>(samples.size() / 12, 1);
      for (std::size_t i = 0; i + 1 < screen.size(); i += stride) {
        if (!screen[i] || !screen[i + 1]) continue;
        const ImVec2 a = *screen[i];
        const ImVec2 b = *screen[i + 1];
        const float length = distance(a, b);
        // Segments too short for an arrow are skipped, which also rules out a division by zero
        // below. Written as a negation so that a NaN length is skipped too.
        if (!(length >= 12.0f)) continue;
        // u points along the segment and n across it. For a segment from (0, 0) to (20, 0) the
        // middle is (10, 0), the arrow's tip is at (15, 0) and its back corners are at (6, 4) and
        // (6, -4).
        const ImVec2 u((b.x - a.x) / length, (b.y - a.y) / length);
        const ImVec2 n(-u.y, u.x);
        const ImVec2 mid((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
        list->AddTriangleFilled(ImVec2(mid.x + 5.0f * u.x, mid.y + 5.0f * u.y),
                                ImVec2(mid.x - 4.0f * u.x + 4.0f * n.x, mid.y - 4.0f * u.y + 4.0f * n.y),
                                ImVec2(mid.x - 4.0f * u.x - 4.0f * n.x, mid.y - 4.0f * u.y - 4.0f * n.y),
                                to_gui(accent(light)));
      }
    }
    // The dots sit on the stored points, not on the samples, because those are what start_drag can
    // grab. A dot grows under the same radius test, so its size tells the user that a press there
    // would move a point.
    if (selected && state.canvas_mode) {
      for (const glm::vec3& p : path.points) {
        const auto at = project_to_screen(view_proj, rect, p);
        if (!at) continue;
        const bool near = hover && distance(*hover, *at) < kGrabRadius;
        const float radius = near ? 6.0f : 4.0f;
        list->AddCircleFilled(*at, radius, to_gui(near ? sketch_colour(light) : handle_fill(light)));
        list->AddCircle(*at, radius, to_gui(sketch_colour(light)), 0, 1.5f);
      }
    }
    if (!screen.empty() && screen.back()) list->AddCircle(*screen.back(), selected ? 6.0f : 4.0f, c, 0, 1.5f);
  }
}

// Paints the stroke in progress, with a faint grid around the anchor when it does not follow
// terrain. An empty stroke means that there is no drawing under way.
void draw_sketch(const Painter& painter, const EditorCamera& camera, const CanvasSketch& sketch, const ImRect& rect,
                 const RenderView& view, const glm::mat4& view_proj, bool light) {
  if (sketch.stroke.empty()) return;
  if (!sketch.on_terrain && std::holds_alternative<SketchDraw>(sketch.mode)) {
    // GLM stores matrices by column, so taking element 0 of each column reads the first row of the
    // view matrix, which is the camera's right axis in world space. The second row is its up axis.
    const glm::vec3 right = unit_or(glm::vec3(view.view[0][0], view.view[1][0], view.view[2][0]), {1.0f, 0.0f, 0.0f});
    const glm::vec3 up = unit_or(glm::vec3(view.view[0][1], view.view[1][1], view.view[2][1]), {0.0f, 1.0f, 0.0f});
    // The grid reaches 8 cells, each an eighth of s, to either side of the anchor. At a distance
    // of 16 a cell is 2 wide and the grid reaches 16 each way. Tying s to the distance or 2D
    // height keeps its size on screen about the same at different zooms.
    const float s = camera.two_d ? camera.height : std::max(glm::length(sketch.anchor - view.camera_position), 1.0f);
    const float cell = s * 0.125f;
    const Rgba faint = faded(accent(light), 0.18f);
    for (int i = -8; i <= 8; ++i) {
      const float along = static_cast<float>(i) * cell;
      const glm::vec3 vertical[2] = {sketch.anchor + right * along - up * (8.0f * cell),
                                     sketch.anchor + right * along + up * (8.0f * cell)};
      draw_world_polyline(painter, view_proj, rect, vertical, 1.0f, faint);
      const glm::vec3 horizontal[2] = {sketch.anchor + up * along - right * (8.0f * cell),
                                       sketch.anchor + up * along + right * (8.0f * cell)};
      draw_world_polyline(painter, view_proj, rect, horizontal, 1.0f, faint);
    }
  }
  // Joined as end_drag will join them, but before thinning. The early return above guarantees that
  // begin() + 1 is valid.
  std::vector<glm::vec3> preview = sketch.prefix;
  preview.insert(preview.end(), sketch.stroke.begin() + 1, sketch.stroke.end());
  draw_world_polyline(painter, view_proj, rect, preview, 3.0f, sketch_colour(light));
  if (auto at = project_to_screen(view_proj, rect, sketch.stroke.front()))
    painter.list->AddCircleFilled(*at, 4.0f, to_gui(sketch_colour(light)));
}

// Outlines the selected object's collider at all times and the others only when state.colliders is
// on. Shapes are built around their own centre with the scale already in their sizes; rotation and
// position are applied last, when the points go to the world.
void draw_colliders(const Painter& painter, const EditorState& state, const ImRect& rect, const glm::mat4& view_proj,
                    bool light) {
  using namespace zem_gamesys::physics;
  const World& world = state.app->world;
  const auto globals = world.iter<zem_scene::GlobalTransform>();
  // A quarter turn about Y, which gives the capsule caps a second arc at right angles to the
  // first.
  const glm::mat3 quarter_turn(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
  // One buffer shared by the circles and arcs. The polyline lambda empties it after drawing, so
  // points of one curve never run on into the next.
  std::vector<glm::vec3> points;
  for (const auto& [e, collider] : world.iter<Collider>()) {
    const bool selected = state.selection == e;
    if (!selected && !state.colliders) continue;
    const zem_scene::GlobalTransform* global = globals.find(e);
    if (!global) continue;
    const WorldPlacement w = split_world_matrix(global->matrix);
    // A mirrored object has a negative scale; the absolute value keeps half sizes and radii
    // positive.
    const glm::vec3 s = glm::abs(w.scale);
    const glm::mat3& r = w.rotation;
    const glm::vec3 centre = w.translation + r * (collider.offset * s);
    Rgba colour =
        theme_colour(collider.trigger ? ColourRole::SceneColliderTrigger : ColourRole::SceneColliderSolid, light);
    float width = 1.5f;
    if (!selected) {
      colour = faded(colour, 0.4f);
      width = 1.0f;
    }
    const auto line = [&](const glm::vec3& a, const glm::vec3& b) {
      const glm::vec3 ends[2] = {centre + r * a, centre + r * b};
      draw_world_polyline(painter, view_proj, rect, ends, width, colour);
    };
    const auto polyline = [&] {
      draw_world_polyline(painter, view_proj, rect, points, width, colour);
      points.clear();
    };
    const glm::mat3 identity(1.0f);
    if (const auto* box = std::get_if<BoxShape>(&collider.shape)) {
      const glm::vec3 half = box->size * s * 0.5f;
      // The bits of k pick the side on x, y and z in turn. Corner 5 is binary 101, so it lies at
      // +x, -y, +z.
      const auto corner = [&](int k) {
        return glm::vec3((k & 1) ? half.x : -half.x, (k & 2) ? half.y : -half.y, (k & 4) ? half.z : -half.z);
      };
      // Each pair differs in exactly one bit, so it joins two corners along a single axis: four
      // edges along x, then four along y, then four along z.
      static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                            {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      for (const auto& edge : kEdges) line(corner(edge[0]), corner(edge[1]));
    } else if (const auto* sphere = std::get_if<SphereShape>(&collider.shape)) {
      // A sphere stays round under uneven scale by taking the largest axis: radius 0.5 at scale
      // (1, 2, 1) is drawn as 1.
      const float radius = sphere->radius * std::max({s.x, s.y, s.z});
      for (int axis = 0; axis < 3; ++axis) {
        circle_points(points, radius, axis, 0.0f, r, centre, {0, 32});
        polyline();
      }
    } else {
      // Whatever is not a box, sphere or capsule is read as a CylinderShape here. std::get throws
      // for any other alternative, so a new shape needs its own branch before this one.
      const bool capsule = std::holds_alternative<CapsuleShape>(collider.shape);
      const float radius_in =
          capsule ? std::get<CapsuleShape>(collider.shape).radius : std::get<CylinderShape>(collider.shape).radius;
      const float height_in =
          capsule ? std::get<CapsuleShape>(collider.shape).height : std::get<CylinderShape>(collider.shape).height;
      const float radius = radius_in * std::max(s.x, s.z);
      float h = height_in * s.y * 0.5f;
      // A capsule's height includes its caps, so the straight part is shorter by a radius at each
      // end. Height 2 with radius 0.5 gives h = 0.5, and the caps bring the ends to 1. When the
      // height is less than twice the radius, h stops at 0 and the outline becomes a sphere.
      if (capsule) h = std::max(h - radius, 0.0f);
      for (const float y : {-h, h}) {
        circle_points(points, radius, 1, y, r, centre, {0, 32});
        polyline();
      }
      for (const glm::vec2 at :
           {glm::vec2(radius, 0.0f), glm::vec2(-radius, 0.0f), glm::vec2(0.0f, radius), glm::vec2(0.0f, -radius)})
        line(glm::vec3(at.x, -h, at.y), glm::vec3(at.x, h, at.y));
      if (capsule) {
        // Two crossed arcs at each end, with sign choosing the bottom or the top cap.
        for (const float sign : {-1.0f, 1.0f}) {
          for (const glm::mat3* plane : {&identity, &quarter_turn}) {
            arc_points(points, radius, h, sign, *plane, r, centre, {0, 16});
            polyline();
          }
        }
      }
    }
  }
}

}  // namespace

// Runs the drag for one frame and returns true when the sketch has used it. A selected object that
// is still alive is required, and a drag goes on only for the object it began on.
bool canvas_sketch(const ViewResponse& response, const zem_gui::Context& gui, EditorState& state,
                   const EditorCamera& camera, CanvasSketch& sketch, const ImRect& rect, const RenderView& view) {
  World& world = state.app->world;
  if (!state.selection || !world.is_alive(*state.selection)) return false;
  const Entity selected = *state.selection;
  const int button = gui_button(state.controls.gestures.canvas_draw);
  if (response.drag_started && ImGui::IsMouseDown(button))
    return start_drag(gui, state, camera, sketch, rect, view, selected);
  if (!sketch.active || sketch.entity != selected) return false;
  if (response.dragged && ImGui::IsMouseDown(button)) {
    continue_drag(state, camera, sketch, rect, view);
    return true;
  }
  // Tested without IsMouseDown, because the button is already up on the frame in which the drag
  // stops.
  if (response.drag_stopped) {
    end_drag(state, camera, sketch);
    return true;
  }
  return false;
}

// Thins a polyline with the Douglas-Peucker method, using a list of sections instead of recursion.
// The result is a subset of the input in the same order and keeps both ends; two points or fewer
// come back unchanged. For (0, 0, 0), (1, 0.1, 0), (2, 0, 0) the middle point lies 0.1 off the
// line, so a tolerance of 0.2 drops it and 0.05 keeps it.
std::vector<glm::vec3> simplify_stroke(std::span<const glm::vec3> points, float tolerance) {
  const std::size_t n = points.size();
  if (n <= 2) return {points.begin(), points.end()};
  std::vector<bool> keep(n, false);
  keep.front() = keep.back() = true;
  // Sections still to look at, as (first, last) indices; each decision
  // depends only on its section's ends, so the order does not matter.
  std::vector<std::pair<std::size_t, std::size_t>> sections{{0, n - 1}};
  const double epsilon = tolerance;
  while (!sections.empty()) {
    const auto [first, last] = sections.back();
    sections.pop_back();
    // Neighbouring points have nothing between them left to judge.
    if (last - first < 2) continue;
    const glm::dvec3 a(points[first]);
    const glm::dvec3 ab = glm::dvec3(points[last]) - a;
    const double length = glm::length(ab);
    double farthest = 0.0;
    std::size_t split = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      const glm::dvec3 ap = glm::dvec3(points[i]) - a;
      // The cross product's length divided by the line's length is the distance from the line.
      // When a section starts and ends in the same place, as in a closed loop, there is no line,
      // so the distance from that place is used instead.
      const double d = length < 0.000001 ? glm::length(ap) : glm::length(glm::cross(ap, ab)) / length;
      if (d > farthest) {
        farthest = d;
        split = i;
      }
    }
    // A point exactly at the tolerance is dropped. With a tolerance of zero or more, getting past
    // this line means that split lies strictly between first and last, so both new sections are
    // shorter and the loop ends.
    if (!(epsilon < farthest)) continue;
    keep[split] = true;
    sections.emplace_back(split, last);
    sections.emplace_back(first, split);
  }
  std::vector<glm::vec3> out;
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(points[i]);
  return out;
}

// Passing no surface leaves only the plane to hit, so moving a point and drawing a stroke share
// the same plane handling.
std::optional<glm::vec3> ray_plane_hit(const Ray& ray, const glm::vec3& point, const glm::vec3& normal) {
  return surface_or_plane_hit(std::nullopt, ray, point, normal);
}

// Returns the hit nearest to the ray's start among all terrains, so a hill in one hides another
// behind it. Returns nothing when no terrain is hit.
std::optional<glm::vec3> terrain_ray_hit(const EditorState& state, const Ray& ray) {
  const World& world = state.app->world;
  std::optional<TerrainPick> best;
  std::vector<Entity> terrains;
  for (const auto& [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) terrains.push_back(e);
  for (Entity e : terrains) {
    const auto hit = pick_terrain(world, e, ray);
    if (hit && (!best || hit->distance < best->distance)) best = hit;
  }
  if (!best) return std::nullopt;
  return best->point;
}

void canvas_plane_menu(zem_gui::Context& gui, bool& on_ground) {
  const bool light = theme_is_light();
  const auto label = [&](std::string_view text, float size, Rgba colour) {
    zem_gui::RichText rich;
    rich.append(text, text_format(zem_gui::Family::Proportional, size, colour));
    zem_gui::rich_label(rich, false);
  };
  label("\u270F Canvas", 12.0f, theme_colour(ColourRole::Accent, light));
  ImGui::SameLine();
  label("Draw on", 11.5f, theme_colour(ColourRole::CaptionText, light));
  ImGui::PushFont(gui.font(zem_gui::TextStyle{zem_gui::Family::Proportional, 11.5f}));
  // Draws one option on the current row and reports a click. The text's own size is passed because
  // a Selectable otherwise fills the remaining width and would leave no room for the next option.
  const auto choice = [&](const char* text, bool selected, const char* tip, std::string_view mark) {
    ImGui::SameLine();
    const bool clicked = ImGui::Selectable(text, selected, ImGuiSelectableFlags_None, ImGui::CalcTextSize(text));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    mark_last_item(mark);
    return clicked;
  };
  if (choice("View plane", !on_ground, "A flat sheet facing the camera, through the end of the path",
             "canvas_view_plane"))
    on_ground = false;
  if (choice("Ground", on_ground, "On the ground / terrain at the object's height", "canvas_ground")) on_ground = true;
  ImGui::PopFont();
}

void canvas_hint_panel(zem_gui::Context& gui, std::string_view hint, const ImRect& rect, bool& on_ground) {
  // Leaves 260 free beside the text but never wraps it narrower than 320: a view 1000 wide gives
  // 740, one 400 wide gives 320.
  const float max_width = std::max(rect.GetWidth() - 260.0f, 320.0f);
  canvas_plane_menu(gui, on_ground);
  zem_gui::RichText text;
  text.append(hint, text_format(zem_gui::Family::Proportional, 11.5f, theme_colour(ColourRole::AccentText)));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, text, max_width);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, origin, text, layout);
  // Drawing straight into the window's draw list does not move the layout cursor, so an empty item
  // of the same size reserves the space.
  ImGui::Dummy(layout.size);
}

// Applies the same selection test as canvas_sketch, so the hint offers drawing only when a drag
// could start. The modifier's label comes from the binding that start_drag checks, so the text
// follows the user's controls.
std::string canvas_hint_text(const EditorState& state) {
  const World& world = state.app->world;
  if (!state.selection || !world.is_alive(*state.selection)) return "Select an object, then drag to draw its path";
  return fmt::format(
      "Drag to draw {}'s path \u00B7 rotate the view and drag again to continue \u00B7 {} starts over \u00B7 drag a "
      "dot to move it",
      object_display_name(world, *state.selection), gesture_modifier_label(state.controls.gestures.canvas_restart));
}

// Later calls paint over earlier ones: the sketch covers the stored paths, and collider outlines
// lie on top of both.
void draw_canvas_paths(const Painter& painter, const EditorState& state, const EditorCamera& camera,
                       const CanvasSketch& sketch, const ImRect& rect, const RenderView& view, bool light_scene_view) {
  const glm::mat4 view_proj = zem_render::draw::camera_view_proj(view);
  draw_paths(painter, state, sketch, rect, view_proj, light_scene_view);
  draw_sketch(painter, camera, sketch, rect, view, view_proj, light_scene_view);
  draw_colliders(painter, state, rect, view_proj, light_scene_view);
}

void draw_world_polyline(const Painter& painter, const glm::mat4& view_proj, const ImRect& rect,
                         std::span<const glm::vec3> points, float width, Rgba colour) {
  stroke_world(painter.list, view_proj, rect, points, to_gui(colour), width);
}

}  // namespace zem_editor
