#include "zem_editor_kit/view.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;

namespace {

// Moves the camera to the sphere at once, ending any framing animation.
void place_camera(EditorCamera& camera, const FramingGoal& goal) {
  camera.target = goal.centre;
  camera.distance = goal.distance;
  camera.height = goal.height;
  camera.framing.reset();
}

}  // namespace

void follow_document(EditorView& view, const EditorState& state) {
  if (state.rig_mode && !view.rig_mode_seen) view.camera.two_d = false;
  view.rig_mode_seen = state.rig_mode;
}

ViewPlace view_place(const EditorView& view) {
  return ViewPlace{view.camera.target, editor_eye(view.camera), view.camera.two_d};
}

void frame_selection(EditorView& view, const EditorState& state) {
  if (!state.selection) {
    frame_all(view, state);
    return;
  }
  const World& world = state.app->world;
  if (!world.is_alive(*state.selection)) return;
  const std::vector<Entity> subtree = zem_scene::collect_descendants(world, *state.selection);
  auto bounds = scene_bounds(state, subtree);
  if (!bounds) return;
  start_framing(view.camera, framing_goal(view.camera, bounds->centre, bounds->radius));
}

void frame_all(EditorView& view, const EditorState& state) {
  const World& world = state.app->world;
  std::vector<Entity> shown;
  for (Entity e : entities_in_hierarchy_order(world)) {
    if (auto model = world.get<zem_gamesys::Model>(e)) {
      if (model->mesh != zem_gamesys::MeshKind::Plane) shown.push_back(e);
    } else if (world.has<zem_gamesys::Sprite>(e)) {
      shown.push_back(e);
    }
  }
  auto bounds = scene_bounds(state, shown);
  if (!bounds) return;
  const FramingGoal goal = framing_goal(view.camera, bounds->centre, std::max(bounds->radius, 1.5f));
  // Bounds of broken transforms would leave the camera nowhere.
  if (!std::isfinite(goal.distance) || !std::isfinite(goal.height) || !std::isfinite(goal.centre.x) ||
      !std::isfinite(goal.centre.y) || !std::isfinite(goal.centre.z))
    return;
  place_camera(view.camera, goal);
}

// The view belongs to the project being opened, not the one before: the
// camera starts afresh, in 2D when the scene looks through an orthographic
// camera (as the 2D templates do), and then frames the scene. Framing comes
// last because a 2D view frames by its height and a 3D one by its distance.
void view_opened_project(EditorView& view, const EditorState& state) {
  view.camera = EditorCamera{};
  const World& world = state.app->world;
  bool two_d = false;
  if (const auto active = zem_gamesys::active_camera(world)) {
    const auto camera = world.get<zem_gamesys::Camera>(*active);
    two_d = camera && std::holds_alternative<zem_gamesys::Orthographic>(camera->projection);
  }
  if (two_d) toggle_two_d(view.camera);
  frame_all(view, state);
}

void view_created_project(EditorView& view, const EditorState& state, ProjectTemplate kind) {
  view_opened_project(view, state);
  const bool two_d = kind == ProjectTemplate::Starter2d || kind == ProjectTemplate::Empty2d;
  view.camera.two_d = two_d;
  if (two_d) view.camera.height = std::clamp(view.camera.distance * 0.8f, 2.0f, 200.0f);
  frame_all(view, state);
}

}  // namespace zem_editor
