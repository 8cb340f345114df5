/*
 * Carries out Rig mode's edits on the world, the selection and the status line, and reports the
 * rig's state back to the panels. Functions that walk a rig's volumes go through rig_volume_list,
 * so the signature and the snapshot see them in one order. Around each frame's panels a snapshot
 * is taken and later handed to rebind_moved_volumes, which binds the rig again if its volumes
 * changed, while publish_rig_preview copies mode, target and selection into a world resource. What
 * counts as the target is decided by selected_rig_target.
 */
#include "zem_editor_rig/rig_mode.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "zem_base/siphash.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_rigg/preset.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::rig::RigVolume;

// What the preset needs of the editor: its world, its selection and its
// status line.
class EditorRigHost final : public zem_rigg::RigEditorHost {
public:
  explicit EditorRigHost(EditorState& state) : state_(state) {}
  World& world() override { return state_.app->world; }
  void select(std::optional<Entity> entity) override { state_.selection = entity; }
  // The qualified name is needed: inside the class a plain set_status would find this member
  // instead of the editor's free function.
  void set_status(std::string text) override { zem_editor::set_status(state_, std::move(text)); }

private:
  // Only a reference, so a host must not outlive the state; apply_rig_humanoid makes one on the
  // stack for a single call.
  EditorState& state_;
};

bool live_volume(const World& world, std::optional<Entity> e) {
  return e && world.is_alive(*e) && world.has<RigVolume>(*e);
}

// Only looks into the cache and loads nothing. It gives none without a Model, without the runtime
// resource, or when the mesh is not cached or failed. Bounds from y = 0 to y = 1.8 give a centre
// at y = 0.9.
std::optional<glm::vec3> cached_mesh_centre(const World& world, Entity rig) {
  auto model = world.get<zem_gamesys::Model>(rig);
  auto runtime = world.try_resource<zem_rigg::RigRuntime>();
  if (!model || !runtime) return std::nullopt;
  auto it = runtime->meshes.find(zem_rigg::rig_mesh_key(*model));
  if (it == runtime->meshes.end() || it->second.failed()) return std::nullopt;
  return (it->second.mesh->bounds_min + it->second.mesh->bounds_max) * 0.5f;
}

}  // namespace

zem_gamesys::rig::Rig new_rig() {
  zem_gamesys::rig::Rig rig;
  rig.enabled = true;
  rig.preserve_volume = true;
  return rig;
}

// The selection is not checked. Without a rig target the mode is on, but rig_preview_active stays
// false.
void enter_rig_mode(EditorState& state) {
  state.canvas_mode = false;
  state.terrain_brush.mode = SculptMode::Off;
  state.rig_mode = true;
}

void toggle_rig_mode(EditorState& state) {
  if (state.rig_mode) {
    state.rig_mode = false;
  } else {
    enter_rig_mode(state);
  }
}

std::vector<Entity> rig_volume_list(const World& world, Entity rig) {
  // A rig deleted in the meantime yields an empty list, so callers need no check of their own.
  if (!world.is_alive(rig)) return {};
  return zem_rigg::rig_volumes(world, rig);
}

Entity add_rig_volume(EditorState& state, Entity rig, const zem_gamesys::rig::RigShape& shape, std::string_view base) {
  World& world = state.app->world;
  const Entity parent = live_volume(world, state.selection) ? *state.selection : rig;

  std::vector<std::string> taken;
  for (Entity v : rig_volume_list(world, rig))
    if (auto name = world.get<zem_scene::Name>(v)) taken.push_back(name->text);
  std::string name(base);
  // Counts up from 2 until a name is free: with "Arm" and "Arm_2" taken, base "Arm" gives "Arm_3".
  for (int n = 2; std::ranges::find(taken, name) != taken.end(); ++n) name = fmt::format("{}_{}", base, n);

  zem_scene::Transform local;
  local.translation = glm::vec3(0.0f, 0.15f, 0.0f);
  // The mesh centre serves as a translation local to the rig, so it fits only a volume placed
  // directly under it. Without a cached mesh the 0.15 offset stays.
  if (parent == rig) {
    if (auto centre = cached_mesh_centre(world, rig)) local.translation = *centre;
  }
  const Entity volume = zem_rigg::spawn_rig_volume(world, parent, name, shape, local);
  state.selection = volume;
  return volume;
}

void apply_rig_humanoid(EditorState& state, Entity rig) {
  EditorRigHost host(state);
  zem_rigg::apply_humanoid_preset(host, rig);
}

bool mirror_volume_or_report(EditorState& state, Entity rig, Entity volume) {
  if (zem_rigg::mirror_rig_volume(state.app->world, rig, volume)) return true;
  set_status(state, std::string(kMirrorRefused));
  return false;
}

std::uint64_t rig_pose_signature(const EditorState& state, Entity rig) {
  const World& world = state.app->world;
  zem::SipHasher13 h(0, 0);
  for (Entity v : rig_volume_list(world, rig)) {
    auto t = world.get<zem_scene::Transform>(v);
    // A volume without a Transform adds nothing to the hash. Entity ids and names are left out
    // too, so renaming a volume does not count as a change of pose.
    if (!t) continue;
    for (float f : {t->translation.x, t->translation.y, t->translation.z, t->rotation.x, t->rotation.y, t->rotation.z,
                    t->rotation.w, t->scale.x, t->scale.y, t->scale.z})
      h.write_f32(f);
  }
  return h.finish();
}

RigVolumeSnapshot rig_volume_snapshot(const World& world, Entity rig) {
  RigVolumeSnapshot snapshot{rig, {}};
  for (Entity v : rig_volume_list(world, rig)) {
    auto t = world.get<zem_scene::Transform>(v);
    // A missing Transform is recorded as the default one, which keeps the volume in the list.
    // Adding or removing a volume therefore makes two snapshots differ, just as moving one does.
    snapshot.volumes.emplace_back(v, t ? *t : zem_scene::Transform{});
  }
  return snapshot;
}

bool rig_preview_active(const EditorState& state) {
  // Callers dereference selected_rig_target once this returns true, so the has_value test must
  // stay part of it.
  return state.rig_mode && !state.playing && selected_rig_target(state).has_value();
}

void publish_rig_preview(EditorState& state, bool pose_step, bool show_weights) {
  World& world = state.app->world;
  // While the preview is off this stays at its defaults, and publishing it clears the rig and
  // selection left from before.
  zem_rigg::RigPreview want;
  if (rig_preview_active(state)) {
    want.active = true;
    want.rig = *selected_rig_target(state);
    if (live_volume(world, state.selection)) want.selected = state.selection;
    want.show_weights = show_weights;
    want.fitting = !pose_step;
  }
  bool present = false;
  {
    // The read handle ends with this block, before the resource is inserted or opened for writing
    // below; `present` carries out the one fact still needed.
    auto current = world.try_resource<zem_rigg::RigPreview>();
    present = static_cast<bool>(current);
    if (current && current->active == want.active && current->rig == want.rig && current->selected == want.selected &&
        current->show_weights == want.show_weights && current->fitting == want.fitting)
      return;
  }
  if (!present) {
    world.insert_resource(want);
  } else if (auto preview = world.try_resource_mut<zem_rigg::RigPreview>()) {
    *preview = want;
  }
}

void rebind_moved_volumes(EditorState& state, const std::optional<RigVolumeSnapshot>& before,
                          std::optional<Entity>& pending, bool pointer_held) {
  World& world = state.app->world;
  // A drag over many frames marks the rig again on each frame that moves a volume, but it is bound
  // once, after the button is released. With no snapshot nothing new is marked, though a rig
  // already pending is still handled.
  if (before && world.is_alive(before->rig) && rig_volume_snapshot(world, before->rig) != *before)
    pending = before->rig;
  if (pointer_held || !pending) return;
  // Cleared before the check, so a rig that has died or lost its Rig is dropped instead of being
  // tried again each frame.
  const Entity rig = *std::exchange(pending, std::nullopt);
  if (world.is_alive(rig) && world.has<zem_gamesys::rig::Rig>(rig)) zem_rigg::bind_rig_volumes(world, rig);
}

}  // namespace zem_editor
