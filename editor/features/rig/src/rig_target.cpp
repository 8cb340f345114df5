/*
 * Finds the rig that the current selection belongs to and draws its volumes as overlay meshes.
 * Everything starts from the selection: selected_rig_target climbs the Parent chain from a model
 * or volume to the nearest model and accepts it only if it carries a Rig. The test for entering
 * rig mode accepts such a target or a selected model without a Rig. The per-frame update uses the
 * same target, gathers the volumes to show, and turns each into scaled meshes placed by its
 * GlobalTransform. The world is only read here; the results go into the caller's RenderView.
 */
#include "zem_editor_rig/rig_target.hpp"

#include <type_traits>
#include <variant>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::Model;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigVolume;
using zem_render::MeshKind;
using zem_render::draw::OverlayMesh;

template <typename T>
bool live_with(const World& world, Entity e) {
  return world.is_alive(e) && world.has<T>(e);
}

// The selection when it is a live model without a Rig.
std::optional<Entity> unrigged_selected_model(const EditorState& state) {
  const World& world = state.app->world;
  if (!state.selection || !live_with<Model>(world, *state.selection) || world.has<Rig>(*state.selection))
    return std::nullopt;
  return state.selection;
}

// Appends one mesh for a sphere or box and three for a capsule. The scales treat the meshes as one
// unit across, so a radius is doubled. A capsule of radius 0.06 and length 0.3 gives a cylinder
// scaled (0.12, 0.3, 0.12) and two spheres 0.12 across at y = 0.15 and -0.15.
void append_volume_shapes(const RigVolume& volume, const glm::mat4& g, const glm::vec4& color,
                          std::vector<OverlayMesh>& out) {
  std::visit(
      [&](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, zem_gamesys::rig::RigSphere>) {
          out.push_back({glm::scale(g, glm::vec3(2.0f * shape.radius)), color, MeshKind::Sphere});
        } else if constexpr (std::is_same_v<Shape, zem_gamesys::rig::RigCapsule>) {
          const float d = 2.0f * shape.radius;
          const float half = shape.length / 2.0f;
          out.push_back({glm::scale(g, glm::vec3(d, shape.length, d)), color, MeshKind::Cylinder});
          for (const float end : {half, -half}) {
            // The translation is applied before the scale, so the offset is measured in the
            // volume's own units and not shrunk by the diameter.
            const glm::mat4 cap = glm::translate(g, glm::vec3(0.0f, end, 0.0f));
            out.push_back({glm::scale(cap, glm::vec3(d)), color, MeshKind::Sphere});
          }
        } else {
          out.push_back({glm::scale(g, shape.size), color, MeshKind::Cube});
        }
      },
      volume.shape);
}

}  // namespace

std::optional<Entity> selected_rig_target(const EditorState& state) {
  const World& world = state.app->world;
  if (!state.selection || !world.is_alive(*state.selection)) return std::nullopt;
  Entity e = *state.selection;
  // The selection itself must be a model or a volume; another child of a rigged model does not
  // lead to its rig.
  if (!world.has<Model>(e) && !world.has<RigVolume>(e)) return std::nullopt;
  // A damaged hierarchy could loop; no chain is longer than the live count.
  for (std::uint64_t steps = 0; !live_with<Model>(world, e); ++steps) {
    if (!world.is_alive(e) || steps > world.live_count()) return std::nullopt;
    auto parent = world.get<zem_scene::Parent>(e);
    if (!parent) return std::nullopt;
    e = parent->entity;
  }
  // The climb ends at the first model, even one without a Rig, so a rig further up is not
  // considered.
  if (!world.has<Rig>(e)) return std::nullopt;
  return e;
}

bool can_enter_rig_mode(const EditorState& state) {
  if (state.playing) return false;
  return selected_rig_target(state) || unrigged_selected_model(state);
}

std::optional<Entity> selection_rig_status(const EditorState& state) { return unrigged_selected_model(state); }

// In Rig mode all volumes under the target are shown; outside it only a selected volume is. While
// the game plays, or without a target, the view is left untouched.
void update_rig_mode(const EditorState& state, zem_render::draw::RenderView& view) {
  if (state.playing) return;
  const World& world = state.app->world;
  const std::optional<Entity> target = selected_rig_target(state);
  if (!target) return;

  std::vector<Entity> volumes;
  if (state.rig_mode) {
    view.selected.clear();
    view.ghosted.push_back(*target);
    for (Entity d : zem_scene::collect_descendants(world, *target))
      if (d != *target && world.has<RigVolume>(d)) volumes.push_back(d);
  } else if (live_with<RigVolume>(world, *state.selection)) {
    volumes.push_back(*state.selection);
  }

  for (Entity v : volumes) {
    auto volume = world.get<RigVolume>(v);
    auto global = world.get<zem_scene::GlobalTransform>(v);
    if (!volume || !global) continue;
    // The selection is known to be set here, since selected_rig_target returns a target only for a
    // live selection.
    const glm::vec4& color = v == *state.selection ? kSelectedVolumeColor : kOtherVolumeColor;
    append_volume_shapes(*volume, global->matrix, color, view.overlays);
  }
}

}  // namespace zem_editor
