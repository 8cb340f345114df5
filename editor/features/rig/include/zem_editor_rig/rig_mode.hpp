// Rig mode's operations on the editor state: entering and leaving the mode,
// giving a model a rig, adding, mirroring and counting volumes, the preset,
// and the signature of a rig's pose that tells the timeline an edit
// happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

inline constexpr std::string_view kMirrorRefused = "Mirroring needs a matching L_/R_ name on the other side";

// A new rig: no clips, no autoplay clip, no poses, deforming, preserving
// volume.
zem_gamesys::rig::Rig new_rig();

// Turns Rig mode on with the 3D view: Canvas mode and the terrain brush go.
void enter_rig_mode(EditorState& state);
// The toolbar toggle and the key: leaves the mode when on, enters it when
// off.
void toggle_rig_mode(EditorState& state);

// The rig's volumes: its live descendants with a RigVolume, depth first,
// the rig itself left out.
std::vector<zem_ecs::Entity> rig_volume_list(const zem_ecs::World& world, zem_ecs::Entity rig);

// A new volume of the rig under the selected volume (or the rig itself),
// named after `base` with "_2", "_3"... while a volume of the rig has the
// name, 0.15 above its parent or at the centre of the rig's cached mesh.
// The new volume becomes the selection.
zem_ecs::Entity add_rig_volume(EditorState& state, zem_ecs::Entity rig, const zem_gamesys::rig::RigShape& shape,
                               std::string_view base);

// The humanoid preset on the rig, reporting to the status line.
void apply_rig_humanoid(EditorState& state, zem_ecs::Entity rig);

// Mirrors the volume to its L_/R_ partner; without one, says so on the
// status line and changes nothing. True when a partner changed.
bool mirror_volume_or_report(EditorState& state, zem_ecs::Entity rig, zem_ecs::Entity volume);

// SipHash-1-3 (zero keys) over the bits of every volume's local Transform,
// volume after volume in depth-first order.
std::uint64_t rig_pose_signature(const EditorState& state, zem_ecs::Entity rig);

// The rig's volumes with their local transforms, as the Fit step compares
// them before and after the interface.
struct RigVolumeSnapshot {
  zem_ecs::Entity rig;
  std::vector<std::pair<zem_ecs::Entity, zem_scene::Transform>> volumes;
  friend bool operator==(const RigVolumeSnapshot&, const RigVolumeSnapshot&) = default;
};
RigVolumeSnapshot rig_volume_snapshot(const zem_ecs::World& world, zem_ecs::Entity rig);

// Whether the rig preview is on: Rig mode, a rig target, not playing.
bool rig_preview_active(const EditorState& state);

// Publishes Rig mode into the world's RigPreview, writing it only when a
// value differs.
void publish_rig_preview(EditorState& state, bool pose_step, bool show_weights);

// The Fit step's re-binding: a snapshot that differs from the one taken
// before the interface marks the rig in `pending`; once no pointer button
// is held the pending rig, when it still has a Rig, is bound again.
void rebind_moved_volumes(EditorState& state, const std::optional<RigVolumeSnapshot>& before,
                          std::optional<zem_ecs::Entity>& pending, bool pointer_held);

}  // namespace zem_editor
