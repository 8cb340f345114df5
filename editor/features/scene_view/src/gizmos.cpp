/*
 * Draws the markers that stand for cameras, lights, post volumes and audio sources over the scene
 * view, and does nothing while the game plays. draw_gizmos builds one Scene with the painter, the
 * view-projection matrix and the view's rectangle, then hands it to four group functions in turn,
 * so a later group paints over an earlier one. The groups work in world space and project their
 * points through the Scene, leaving out what doesn't project. The functions outside the unnamed
 * namespaces are shared helpers: matrix splitting and inversion, camera directions, colour scaling
 * and box outlines, which the move gizmo partly relies on too. The two point builders at the end
 * append world-space outline points taken from cosine and sine tables that are filled on first
 * use.
 */
#include "zem_editor_scene_view/gizmos.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "view_shapes.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;

namespace {

// The camera frames are drawn at this aspect ratio, whatever the shape of the view.
constexpr float kWide = 16.0f / 9.0f;
constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

using view_shapes::finite;

using view_shapes::distance;

// The frame every group draws in.
struct Scene {
  // The painter and the rectangle are held by reference, so a Scene must not outlive the
  // draw_gizmos call that builds it.
  const Painter& painter;
  glm::mat4 view_proj;
  const ImRect& rect;
  glm::vec3 right;  // the camera's right direction, zero when it has none
  bool light;

  std::optional<ImVec2> project(const glm::vec3& p) const { return project_to_screen(view_proj, rect, p); }
  // A line with one end that doesn't project is dropped whole; it isn't cut where it leaves the
  // view.
  void line(const glm::vec3& a, const glm::vec3& b, Rgba colour, float width) const {
    const auto pa = project(a);
    const auto pb = project(b);
    if (pa && pb) painter.list->AddLine(*pa, *pb, to_gui(colour), width);
  }
  void glyph(std::string_view text, float size, Rgba colour, ImVec2 at) const {
    paint_text(painter.list, *painter.gui, text, size, to_gui(colour), at, ImVec2(0.5f, 0.5f));
  }
};

// Whether the pen is down, and how much of the dash or gap is left, carries over from one segment
// to the next, so the pattern runs on round corners. With dash 6 and gap 5, a first segment 8 long
// draws 0 to 6 and skips 6 to 8; the next segment skips its first 3 and then draws.
void dashed_polyline(ImDrawList* list, std::span<const ImVec2> points, ImU32 colour, float width, float dash,
                     float gap) {
  bool on = true;
  float left = dash;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ImVec2 a = points[i - 1];
    const ImVec2 b = points[i];
    const float length = distance(a, b);
    // Written as a negation so that a NaN length is skipped along with zero, which would divide by
    // zero below.
    if (!(length > 0.0f)) continue;
    const ImVec2 d((b.x - a.x) / length, (b.y - a.y) / length);
    float t = 0.0f;
    while (t < length) {
      // Each step ends at whichever comes first, the end of the current dash or gap or the end of
      // the segment.
      const float step = std::min(left, length - t);
      if (on)
        list->AddLine(ImVec2(a.x + d.x * t, a.y + d.y * t), ImVec2(a.x + d.x * (t + step), a.y + d.y * (t + step)),
                      colour, width);
      t += step;
      left -= step;
      if (left <= 0.0f) {
        on = !on;
        left = on ? dash : gap;
      }
    }
  }
}

// The circle on screen of a sphere: around the projected centre, through
// the projection of the point one radius to the camera's right.
void screen_circle(const Scene& s, const glm::vec3& centre, float radius, Rgba colour, float width) {
  // The radius on screen is measured, not computed from the projection. When the Scene has no
  // right direction, both points coincide and the radius is 0.
  const auto c = s.project(centre);
  const auto edge = s.project(centre + s.right * radius);
  if (!c || !edge) return;
  s.painter.list->AddCircle(*c, distance(*c, *edge), to_gui(colour), 0, width);
}

// The dashed ring on the level plane through the centre.
void ground_ring(const Scene& s, const glm::vec3& centre, float radius, Rgba colour, float width) {
  std::vector<ImVec2> points;
  points.reserve(65);
  // 65 points for 64 steps: the last repeats the first and so closes the ring. A point that
  // doesn't project is left out, and its neighbours are then joined by a straight line.
  for (int i = 0; i <= 64; ++i) {
    const float theta = static_cast<float>(i) / 64.0f * kTau;
    if (auto p = s.project(centre + glm::vec3(std::cos(theta), 0.0f, std::sin(theta)) * radius)) points.push_back(*p);
  }
  if (points.size() > 2) dashed_polyline(s.painter.list, points, to_gui(colour), width, 6.0f, 5.0f);
}

void filled_triangle(const Scene& s, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, Rgba colour) {
  const auto pa = s.project(a);
  const auto pb = s.project(b);
  const auto pc = s.project(c);
  if (pa && pb && pc) s.painter.list->AddTriangleFilled(*pa, *pb, *pc, to_gui(colour));
}

struct Placed {
  glm::vec3 position;
  glm::mat3 rotation;
  glm::vec3 scale;  // absolute column lengths
};

// None without a GlobalTransform. split_world_matrix marks a mirrored matrix with a negative x
// scale; the sign is dropped here because the scale serves as a size.
std::optional<Placed> placed(const World& world, Entity e) {
  const auto global = world.get<zem_scene::GlobalTransform>(e);
  if (!global) return std::nullopt;
  const WorldPlacement w = split_world_matrix(global->matrix);
  return Placed{w.translation, w.rotation, glm::abs(w.scale)};
}

// Each camera gets a body rectangle at its position, a near frame 0.35 units ahead, a fainter far
// frame and a triangle on the upper side. The selected camera has a deeper frustum and thicker
// lines, and its colour takes precedence over that of an active one.
void draw_cameras(const Scene& s, const EditorState& state) {
  const World& world = state.app->world;
  for (Entity e : world.query<zem_gamesys::Camera>()) {
    const auto at = placed(world, e);
    if (!at || !finite(at->position)) continue;
    const zem_gamesys::Camera& camera = *world.get<zem_gamesys::Camera>(e);
    const bool selected = state.selection == e;
    Rgba colour;
    float width = 1.4f;
    if (selected) {
      colour = theme_colour(ColourRole::AccentButtonHovered, s.light);
      width = 2.0f;
    } else if (camera.active) {
      colour = theme_colour(ColourRole::SceneGizmoActive, s.light);
    } else {
      colour = theme_colour(ColourRole::CaptionText, s.light);
    }
    const Rgba secondary = scaled(colour, selected ? 0.7f : 0.45f);
    const float depth = selected ? 3.0f : 1.4f;
    glm::vec2 near_half, far_half;
    if (const auto* p = std::get_if<zem_gamesys::Perspective>(&camera.projection)) {
      // fov_y is the full vertical angle in degrees, so pi / 360 both halves it and turns it into
      // radians. For 60 degrees t is about 0.577, which makes the near frame's half height 0.202
      // and its half width 0.359.
      const float t = std::tan(p->fov_y * std::numbers::pi_v<float> / 360.0f);
      near_half = {0.35f * t * kWide, 0.35f * t};
      far_half = {depth * t * kWide, depth * t};
    } else {
      // std::get throws when the variant holds another type, so a further kind of projection needs
      // its own branch before this one.
      const auto& o = std::get<zem_gamesys::Orthographic>(camera.projection);
      // The frame has the same size near and far. The cap keeps a large view from covering the
      // scene: a height of 10 gives a half height of 5 when selected and 1.5 otherwise.
      const float h = std::min(o.height * 0.5f, selected ? 6.0f : 1.5f);
      near_half = far_half = {h * kWide, h};
    }
    const glm::vec3 right = at->rotation[0];
    const glm::vec3 up = at->rotation[1];
    // The camera looks along its local -Z axis.
    const glm::vec3 ahead = -at->rotation[2];
    const glm::vec3 near_centre = at->position + ahead * 0.35f;
    const glm::vec3 far_centre = at->position + ahead * depth;
    // The corners go round the rectangle in order. The loops below depend on that: k and (k + 1) %
    // 4 are neighbours, and near[k] lies on the same frustum edge as far[k].
    const auto corners = [&](const glm::vec3& c, glm::vec2 half) {
      return std::array<glm::vec3, 4>{c - right * half.x - up * half.y, c + right * half.x - up * half.y,
                                      c + right * half.x + up * half.y, c - right * half.x + up * half.y};
    };
    const auto near = corners(near_centre, near_half);
    const auto far = corners(far_centre, far_half);
    for (int k = 0; k < 4; ++k) s.line(near[k], near[(k + 1) % 4], colour, width);
    for (int k = 0; k < 4; ++k) {
      s.line(far[k], far[(k + 1) % 4], secondary, 1.0f);
      s.line(near[k], far[k], secondary, 1.0f);
    }
    const auto body = corners(at->position, {0.234f, 0.18f});
    for (int k = 0; k < 4; ++k) s.line(body[k], body[(k + 1) % 4], colour, width);
    // The triangle marks which way is up: its base lies at 1.15 times the near half height and its
    // tip at 1.7 times, just above the frame.
    const glm::vec3 base = near_centre + up * (1.15f * near_half.y);
    filled_triangle(s, base - right * (0.5f * near_half.x), base + right * (0.5f * near_half.x),
                    near_centre + up * (1.7f * near_half.y), scaled(colour, 0.8f, 204));
    if (auto dot = s.project(at->position))
      s.painter.list->AddCircleFilled(*dot, selected ? 4.0f : 3.0f, to_gui(colour));
  }
}

void draw_lights(const Scene& s, const EditorState& state) {
  const World& world = state.app->world;
  for (Entity e : world.query<zem_gamesys::Light>()) {
    // A light on an entity with a Model or a Sprite gets no marker at all, not even when it is
    // selected.
    if (world.has<zem_gamesys::Model>(e) || world.has<zem_gamesys::Sprite>(e)) continue;
    const auto global = world.get<zem_scene::GlobalTransform>(e);
    if (!global) continue;
    const glm::vec3 position(global->matrix[3]);
    if (!finite(position)) continue;
    const bool selected = state.selection == e;
    const Rgba colour =
        theme_colour(selected ? ColourRole::SceneLightGizmoSelected : ColourRole::SceneLightGizmo, s.light);
    const ImU32 c = to_gui(colour);
    const auto at = s.project(position);
    if (at) {
      // The sun sign is sized in screen points, so it looks the same at every distance: a circle
      // of radius 7 and eight rays from 10 to 14, 45 degrees apart.
      s.painter.list->AddCircle(*at, 7.0f, c, 0, 1.6f);
      for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * std::numbers::pi_v<float> / 4.0f;
        const ImVec2 d(std::cos(a), std::sin(a));
        s.painter.list->AddLine(ImVec2(at->x + d.x * 10.0f, at->y + d.y * 10.0f),
                                ImVec2(at->x + d.x * 14.0f, at->y + d.y * 14.0f), c, 1.4f);
      }
    }
    // The third column carries the entity's scale, so it has to be normalised. A zero or
    // non-finite length falls back to -Z, which keeps NaN out of the projection.
    glm::vec3 forward = -glm::vec3(global->matrix[2]);
    const float length = glm::length(forward);
    forward = length > 0.0f && std::isfinite(length) ? forward / length : glm::vec3(0.0f, 0.0f, -1.0f);
    const auto tip = s.project(position + forward * (selected ? 2.5f : 1.2f));
    // The sun sign is already drawn at this point; a tip that doesn't project costs the light just
    // its direction arrow.
    if (!at || !tip) continue;
    s.painter.list->AddLine(*at, *tip, c, 1.4f);
    const float span = distance(*at, *tip);
    // A light that points straight along the line of sight has its tip on its centre, and so no
    // direction on screen to divide out.
    if (!(span > 0.0f)) continue;
    const ImVec2 u((tip->x - at->x) / span, (tip->y - at->y) / span);
    const ImVec2 back(tip->x - u.x * 8.0f, tip->y - u.y * 8.0f);
    // (-u.y, u.x) is at right angles to the arrow, so the head is 8 points long and 4 wide to each
    // side.
    s.painter.list->AddTriangleFilled(*tip, ImVec2(back.x - u.y * 4.0f, back.y + u.x * 4.0f),
                                      ImVec2(back.x + u.y * 4.0f, back.y - u.x * 4.0f), c);
  }
}

void draw_volumes(const Scene& s, const EditorState& state) {
  using zem_gamesys::post::VolumeShape;
  const World& world = state.app->world;
  const glm::mat4 view_proj = s.view_proj;
  for (Entity e : world.query<zem_gamesys::post::PostVolume>()) {
    const auto at = placed(world, e);
    if (!at || !finite(at->position)) continue;
    const zem_gamesys::post::PostVolume& volume = *world.get<zem_gamesys::post::PostVolume>(e);
    const bool selected = state.selection == e;
    // A Global volume keeps the second colour even when it affects Objects.
    Rgba colour = volume.affect == zem_gamesys::post::VolumeAffect::Objects && volume.shape != VolumeShape::Global
                      ? theme_colour(ColourRole::ScenePostVolumeObjects, s.light)
                      : theme_colour(ColourRole::CodeKeyword, s.light);
    if (!selected) colour = scaled(colour, 0.45f, 115);
    const float width = selected ? 1.8f : 1.1f;
    // The entity's scale is the volume's full size: a scale of 2 reaches 1 unit to either side of
    // the centre.
    const glm::vec3 half = at->scale * 0.5f;
    const float blend = volume.blend_distance;
    const auto centre = s.project(at->position);
    switch (volume.shape) {
      case VolumeShape::Box:
        draw_box_outline(s.painter, view_proj, s.rect, at->rotation, at->position, half, width, colour, false);
        // The blend zone shows on the selected volume alone, as a dashed box pushed out by the
        // blend distance on every face: a half size of 1 with a blend of 0.5 gives 1.5.
        if (selected && blend > 0.0f)
          draw_box_outline(s.painter, view_proj, s.rect, at->rotation, at->position, half + blend, width, colour, true);
        break;
      case VolumeShape::Sphere: {
        // A sphere stays round under uneven scale and takes the largest axis: a scale of (2, 4, 1)
        // gives a radius of 2.
        const float radius = std::max({half.x, half.y, half.z});
        screen_circle(s, at->position, radius, colour, width);
        ground_ring(s, at->position, radius, scaled(colour, 0.5f), 1.0f);
        if (selected && blend > 0.0f) {
          screen_circle(s, at->position, radius + blend, scaled(colour, 0.6f), 1.0f);
          ground_ring(s, at->position, radius + blend, scaled(colour, 0.5f), 1.0f);
        }
        break;
      }
      // This shape has no extent to outline, so its sign at the entity's position is the whole
      // marker.
      case VolumeShape::Global:
        if (centre) {
          s.painter.list->AddCircle(*centre, 10.0f, to_gui(colour), 0, width);
          s.glyph("\u221E", 13.0f, colour, *centre);
        }
        break;
    }
    if (volume.shape != VolumeShape::Global && centre) s.glyph("\u2728", 13.0f, colour, *centre);
  }
}

void draw_sounds(const Scene& s, const EditorState& state) {
  const World& world = state.app->world;
  for (Entity e : world.query<zem_gamesys::audio::AudioSource>()) {
    const auto global = world.get<zem_scene::GlobalTransform>(e);
    if (!global) continue;
    const glm::vec3 position(global->matrix[3]);
    if (!finite(position)) continue;
    const zem_gamesys::audio::AudioSource& source = *world.get<zem_gamesys::audio::AudioSource>(e);
    const bool selected = state.selection == e;
    const Rgba colour = selected ? theme_colour(ColourRole::AccentButtonHovered, s.light)
                                 : theme_colour(ColourRole::SceneGizmoActive, s.light);
    // The ranges come before the test of the centre below, because part of a ground ring can still
    // be on screen when the centre doesn't project.
    if (selected && source.spatial) {
      screen_circle(s, position, source.min_distance, scaled(colour, 0.9f, 230), 1.6f);
      ground_ring(s, position, source.min_distance, scaled(colour, 0.72f, 184), 1.0f);
      screen_circle(s, position, source.max_distance, scaled(colour, 0.45f, 115), 1.2f);
      ground_ring(s, position, source.max_distance, scaled(colour, 0.36f, 92), 1.0f);
    }
    const auto at = s.project(position);
    if (!at) continue;
    // These components may already put something at the entity's position, so the note moves 14
    // points right and up and loses its disc.
    if (world.has<zem_gamesys::Model>(e) || world.has<zem_gamesys::Sprite>(e) || world.has<zem_gamesys::Camera>(e) ||
        world.has<zem_gamesys::Light>(e)) {
      s.glyph("\u266A", 13.0f, colour, ImVec2(at->x + 14.0f, at->y - 14.0f));
      continue;
    }
    s.painter.list->AddCircleFilled(*at, 11.0f, to_gui(scaled(colour, 0.18f, 46)));
    s.painter.list->AddCircle(*at, 11.0f, to_gui(colour), 0, 1.5f);
    s.glyph("\u266A", 15.0f, colour, *at);
  }
}

}  // namespace

// Adding 0.5 before the cast rounds to the nearest value: 115 at 0.45 is 51.75 and becomes 52. The
// clamp must come before the cast, since converting an out-of-range float is undefined. Without an
// explicit alpha the alpha is scaled as well, so 255 at 0.6 becomes 153 and the colour also grows
// more transparent.
Rgba scaled(Rgba colour, float k, std::optional<std::uint8_t> alpha) {
  const auto f = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * k + 0.5f, 0.0f, 255.0f));
  };
  return {f(colour.r), f(colour.g), f(colour.b), alpha.value_or(f(colour.a))};
}

// Takes the matrix to be a rotation times a scale along its own axes; any shear stays in the
// rotation columns. An axis of length 0 gives non-finite values in its column, which is why
// world_rotation tests for an inverse first.
WorldPlacement split_world_matrix(const glm::mat4& world) {
  WorldPlacement out;
  out.translation = glm::vec3(world[3]);
  const glm::mat3 m(world);
  out.scale = glm::vec3(glm::length(m[0]), glm::length(m[1]), glm::length(m[2]));
  // A negative determinant means the matrix mirrors. Putting the sign on x leaves a proper
  // rotation: diag(1, -2, 1) splits into the scale (-1, 2, 1) and a half turn about Z.
  if (glm::determinant(m) < 0.0f) out.scale.x = -out.scale.x;
  for (int i = 0; i < 3; ++i) out.rotation[i] = m[i] / out.scale[i];
  return out;
}

std::optional<glm::mat4> checked_inverse(const glm::mat4& matrix) {
  const float det = glm::determinant(matrix);
  if (!std::isfinite(det) || det == 0.0f) return std::nullopt;
  const glm::mat4 inverse = glm::inverse(matrix);
  // A tiny but non-zero determinant can still overflow the division, so every entry is tested as
  // well.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(inverse[c][r])) return std::nullopt;
  return inverse;
}

glm::vec3 view_right(const glm::mat4& view, const glm::vec3& fallback) {
  // The rows of a view matrix's rotation part are the camera's axes in world space. glm indexes
  // columns first, so the first row is gathered across three columns.
  const glm::vec3 row(view[0][0], view[1][0], view[2][0]);
  const float length = glm::length(row);
  return length > 0.0f && std::isfinite(length) ? row / length : fallback;
}

glm::vec3 view_forward(const glm::mat4& view, const glm::vec3& fallback) {
  // The third row points backwards, as the camera looks along -Z in view space; hence the minus
  // signs.
  const glm::vec3 row(-view[0][2], -view[1][2], -view[2][2]);
  const float length = glm::length(row);
  return length > 0.0f && std::isfinite(length) ? row / length : fallback;
}

void draw_gizmos(const Painter& painter, const EditorState& state, const ImRect& rect,
                 const zem_render::draw::RenderView& view, bool light_scene_view) {
  if (state.playing) return;
  const Scene scene{painter, zem_render::draw::camera_view_proj(view), rect, view_right(view.view), light_scene_view};
  draw_cameras(scene, state);
  draw_lights(scene, state);
  draw_volumes(scene, state);
  draw_sounds(scene, state);
}

void draw_box_outline(const Painter& painter, const glm::mat4& view_proj, const ImRect& rect, const glm::mat3& rotation,
                      const glm::vec3& centre, const glm::vec3& half, float width, Rgba colour, bool dashed) {
  std::array<std::optional<ImVec2>, 8> corners;
  for (int k = 0; k < 8; ++k) {
    // The bits of k pick the side on x, y and z: k = 5 is +x, -y, +z.
    const glm::vec3 local((k & 1) ? half.x : -half.x, (k & 2) ? half.y : -half.y, (k & 4) ? half.z : -half.z);
    corners[static_cast<std::size_t>(k)] = project_to_screen(view_proj, rect, centre + rotation * local);
  }
  // The two corners of an edge differ in a single bit, so the pairs run along x, then y, then z.
  static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const ImU32 solid = to_gui(colour);
  const ImU32 faint = to_gui(scaled(colour, 0.6f));
  for (const auto& edge : kEdges) {
    const auto& a = corners[static_cast<std::size_t>(edge[0])];
    const auto& b = corners[static_cast<std::size_t>(edge[1])];
    if (!a || !b) continue;
    // The dashed form ignores `width`: it is 1 point wide and fainter, and its pattern starts
    // afresh on each edge.
    if (dashed) {
      const ImVec2 ends[2] = {*a, *b};
      dashed_polyline(painter.list, ends, faint, 1.0f, 5.0f, 5.0f);
    } else {
      painter.list->AddLine(*a, *b, solid, width);
    }
  }
}

namespace {

// cos and sin of i / Steps × span for i = 0 .. Steps, computed once: the
// collider outlines ask for them for every shape of every frame. An index
// past the table has its angle computed.
template <int Steps>
class UnitArc {
public:
  // angle() reads span_, so span_ has to be set before the loop fills the tables.
  explicit UnitArc(float span) : span_(span) {
    for (int i = 0; i <= Steps; ++i) {
      cos_[static_cast<std::size_t>(i)] = std::cos(angle(i));
      sin_[static_cast<std::size_t>(i)] = std::sin(angle(i));
    }
  }
  float c(int i) const { return inside(i) ? cos_[static_cast<std::size_t>(i)] : std::cos(angle(i)); }
  float s(int i) const { return inside(i) ? sin_[static_cast<std::size_t>(i)] : std::sin(angle(i)); }

private:
  static bool inside(int i) { return i >= 0 && i <= Steps; }
  float angle(int i) const { return static_cast<float>(i) / static_cast<float>(Steps) * span_; }
  float span_;
  // One entry more than Steps, so that both ends of the arc are in the table.
  std::array<float, Steps + 1> cos_{}, sin_{};
};

const UnitArc<32>& full_circle() {
  static const UnitArc<32> arc(kTau);
  return arc;
}

const UnitArc<16>& half_circle() {
  static const UnitArc<16> arc(std::numbers::pi_v<float>);
  return arc;
}

}  // namespace

// Appends to `out` without clearing it, so several outlines can share one list. The range includes
// its last index: 0 to 32 gives a closed circle of 33 points, and 0 to 8 a quarter. `axis` is the
// circle's normal, and `offset` shifts the circle along it.
void circle_points(std::vector<glm::vec3>& out, float radius, int axis, float offset, const glm::mat3& rotation,
                   const glm::vec3& centre, IndexRange range) {
  const UnitArc<32>& unit = full_circle();
  for (int i = range.first; i <= range.last; ++i) {
    const float c = radius * unit.c(i);
    const float s = radius * unit.s(i);
    const glm::vec3 local = axis == 0   ? glm::vec3(offset, c, s)
                            : axis == 1 ? glm::vec3(c, offset, s)
                                        : glm::vec3(c, s, offset);
    out.push_back(centre + rotation * local);
  }
}

void arc_points(std::vector<glm::vec3>& out, float radius, float height, float sign, const glm::mat3& plane_rotation,
                const glm::mat3& rotation, const glm::vec3& centre, IndexRange range) {
  const UnitArc<16>& unit = half_circle();
  for (int i = range.first; i <= range.last; ++i) {
    // `sign` flips the arc and its height together. With radius 0.5 and height 1, the middle index
    // 8 gives (0, 1.5, 0) for sign 1 and (0, -1.5, 0) for sign -1. plane_rotation then turns the
    // arc out of the XY plane before the shape's own rotation applies.
    const glm::vec3 local(radius * unit.c(i), (radius * unit.s(i) + height) * sign, 0.0f);
    out.push_back(centre + rotation * (plane_rotation * local));
  }
}

}  // namespace zem_editor
