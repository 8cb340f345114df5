/*
 * Turns the pointer over the scene view into edits of terrain heights and into the brush outline.
 * Both paths start from a finite pointer position and go through terrain_pick, which casts a ray
 * at the terrains in the World. A stroke then passes the hit to sculpt_at, which works in the
 * selected tile's local space and writes either across stitched tiles or to that one tile.
 * SculptStroke carries the flatten height between frames and is cleared when the sculpt button is
 * up.
 */
#include "zem_editor_terrain/terrain_tools.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::terrain::Terrain;
using zem_gamesys::terrain::TerrainBrushMode;

namespace {

// ImGui marks a missing mouse with a huge negative position and tests against a lower bound, which
// positive infinity would pass, hence the extra finite checks.
std::optional<ImVec2> valid_pointer() {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&mouse) || !std::isfinite(mouse.x) || !std::isfinite(mouse.y)) return std::nullopt;
  return mouse;
}

Rgba brush_accent(bool light_view) { return theme_colour(ColourRole::Accent, light_view); }

}  // namespace

// Maps the pointer to -1 to 1 across the view rectangle: in a view from 0 to 400, x = 300 gives
// 0.5. The top edge gives y = -1, as no flip is made here. The rectangle must have a width and a
// height, since both are divisors.
zem_render::draw::Ray sculpt_ray(const SculptView& view, ImVec2 pointer) {
  const ImRect& r = view.rect;
  const float x = (pointer.x - r.Min.x) / (r.Max.x - r.Min.x) * 2.0f - 1.0f;
  const float y = (pointer.y - r.Min.y) / (r.Max.y - r.Min.y) * 2.0f - 1.0f;
  return zem_render::draw::screen_to_ray(view.view_proj, x, y);
}

// Without a selection there is no pick, though the terrain hit may be another than the selected
// one. The query asks for GlobalTransform too, which is why the hit's matrix is read without a
// check.
std::optional<TerrainPick> terrain_pick(const EditorState& state, const SculptView& view, ImVec2 pointer) {
  if (!state.selection) return std::nullopt;
  const World& world = state.app->world;
  const zem_render::draw::Ray ray = sculpt_ray(view, pointer);
  const std::vector<Entity> candidates = world.query<Terrain, zem_scene::GlobalTransform>();
  const std::optional<TerrainRayHit> hit = nearest_terrain_hit(world, candidates, *state.selection, ray);
  if (!hit) return std::nullopt;
  return TerrainPick{hit->entity, world.get<zem_scene::GlobalTransform>(hit->entity)->matrix, hit->point,
                     hit->distance};
}

// Reversing swaps Raise and Lower; Smooth and Flatten have no opposite and ignore it. Off gives no
// mode, which ends the sculpt in sculpt_at.
std::optional<TerrainBrushMode> brush_mode(SculptMode mode, bool reversed) {
  switch (mode) {
    case SculptMode::Raise:
      return reversed ? TerrainBrushMode::Lower : TerrainBrushMode::Raise;
    case SculptMode::Lower:
      return reversed ? TerrainBrushMode::Raise : TerrainBrushMode::Lower;
    case SculptMode::Smooth:
      return TerrainBrushMode::Smooth;
    case SculptMode::Flatten:
      return TerrainBrushMode::Flatten;
    case SculptMode::Off:
      break;
  }
  return std::nullopt;
}

// Scales the brush by frame time held between 1/240 and 0.1 seconds, so a long stall cannot make
// one huge step. Raise and Lower also grow with the radius: strength 0.5 and radius 4 at 1/60 s
// give 0.5 * 4 * 1.5 / 60 = 0.05. Smooth and Flatten use strength * 10 instead.
float sculpt_amount(TerrainBrushMode mode, float strength, float radius, float dt) {
  // Also catches a step that is not a number.
  const float step = dt > 1.0f / 240.0f ? std::min(dt, 0.1f) : 1.0f / 240.0f;
  const bool shaping = mode == TerrainBrushMode::Raise || mode == TerrainBrushMode::Lower;
  const float k = shaping ? strength * std::max(radius, 1.0f) * 1.5f : strength * 10.0f;
  return step * k;
}

// Applies one frame of the stroke to the selected tile at a world-space hit. It leaves the World
// untouched when there is no mode, selection, GlobalTransform or usable inverse.
void sculpt_at(EditorState& state, const glm::vec3& hit, SculptStroke& stroke, bool reversed, float dt) {
  World& world = state.app->world;
  const std::optional<TerrainBrushMode> mode = brush_mode(state.terrain_brush.mode, reversed);
  if (!mode || !state.selection) return;
  const Entity selected = *state.selection;
  const auto global = world.get<zem_scene::GlobalTransform>(selected);
  if (!global) return;
  const glm::mat4 m = global->matrix;
  // A tile under a parent scaled to zero has no local frame to sculpt in.
  const std::optional<glm::mat4> inverse = usable_inverse(m);
  if (!inverse) return;
  const glm::vec3 local(*inverse * glm::vec4(hit, 1.0f));
  const float sx = zem_scene::transform_from_matrix(m).scale.x;
  // The brush size is in world units and the heights are edited in local ones: size 4 on a tile
  // scaled by 2 is a local radius of 2. The lower bound keeps a scale near zero from dividing by
  // zero.
  const float radius = state.terrain_brush.size / std::max(std::abs(sx), 0.001f);
  const float amount = sculpt_amount(*mode, state.terrain_brush.strength, radius, dt);
  // The first contact fixes the height, so Flatten levels toward one value for the whole stroke
  // rather than chasing the surface it is changing.
  if (!stroke.target) stroke.target = local.y;
  const float target = *stroke.target;
  // A true result ends the step here; going on would apply the brush to the selected tile a second
  // time.
  if (restitch_after_sculpt(world, selected, hit, *mode, radius, amount, target)) return;
  std::optional<Terrain> copy = world.get_cloned<Terrain>(selected);
  if (!copy) return;
  zem_gamesys::terrain::apply_terrain_brush(*copy, *mode, local.x, local.z, radius, amount, target);
  world.insert(selected, std::move(*copy));
}

// Returns whether the brush claims the pointer this frame, which is not the same as whether
// heights changed. A held drag that misses the terrain still returns true and keeps its flatten
// target.
bool terrain_sculpt_stroke(const SculptPointer& pointer, zem_gui::Context& gui, EditorState& state,
                           SculptStroke& stroke, const SculptView& view) {
  if (state.terrain_brush.mode == SculptMode::Off) return false;
  if (!pointer.sculpt_button_down) {
    stroke.target.reset();
    return false;
  }
  if (!pointer.held_on_view && !pointer.dragged) return false;
  const std::optional<ImVec2> at = valid_pointer();
  if (!at) return false;
  const std::optional<TerrainPick> hit = terrain_pick(state, view, *at);
  if (!hit) return true;
  // The selection can be read unchecked, because terrain_pick gives no hit without one.
  if (!state.app->world.has<zem_scene::GlobalTransform>(*state.selection)) return true;
  const bool reversed = gesture_modifier_held(state.controls.gestures.reverse_sculpt, gui.input().modifiers);
  sculpt_at(state, hit->point, stroke, reversed, ImGui::GetIO().DeltaTime);
  gui.request_repaint();
  return true;
}

void terrain_brush(zem_gui::Context& gui, const EditorState& state, ImDrawList* list, const SculptView& view,
                   bool light_view) {
  const std::optional<ImVec2> at = valid_pointer();
  const ImRect& r = view.rect;
  if (!at || at->x < r.Min.x || at->x > r.Max.x || at->y < r.Min.y || at->y > r.Max.y) return;
  const std::optional<TerrainPick> hit = terrain_pick(state, view, *at);
  if (!hit) return;
  const World& world = state.app->world;
  const auto terrain = world.get<Terrain>(hit->entity);
  const std::optional<glm::mat4> inverse = usable_inverse(hit->world);
  if (!terrain || !inverse) return;
  const glm::vec3 c(*inverse * glm::vec4(hit->point, 1.0f));
  // The length of the matrix's first column is the world scale along local x. It brings the brush
  // size into the local space of the ring centre.
  const float x_scale = glm::length(glm::vec3(hit->world[0]));
  const float radius = state.terrain_brush.size / (x_scale > 0.001f ? x_scale : 0.001f);
  const glm::mat4 vp = view.view_proj;

  const Rgba accent = brush_accent(light_view);
  const auto ring = [&](float ring_radius, Rgba colour) {
    std::vector<ImVec2> points;
    points.reserve(49);
    // Steps 0 to 48 make the 49 points reserved above. A point that gives no screen position is
    // left out, and fewer than two points draw no line.
    for (int i = 0; i <= 48; ++i)
      if (auto p = terrain_ring_point(i, c.x, c.z, ring_radius, c.y, *terrain, hit->world, vp, r)) points.push_back(*p);
    if (points.size() >= 2)
      list->AddPolyline(points.data(), static_cast<int>(points.size()), to_gui(colour), ImDrawFlags_Closed, 1.8f);
  };
  ring(radius, accent);
  ring(radius / 2.0f, scaled_by(accent, 0.45f));
  if (auto dot = project_to_screen(vp, r, hit->point))
    list->AddCircleFilled(*dot, 2.5f, to_gui(theme_colour(ColourRole::AccentButtonHovered, light_view)));
  gui.request_repaint();
}

}  // namespace zem_editor
