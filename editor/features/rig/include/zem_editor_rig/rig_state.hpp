// The rig feature's record: the rig mode panel's step and switches, the
// Animation timeline, and the Fit step's re-binding of moved volumes.
#pragma once

#include <optional>
#include <string_view>

#include "zem_ecs/entity.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"

namespace zem_editor {

struct RigState {
  static constexpr std::string_view kTypeName = "zem_editor::RigState";

  std::optional<zem_ecs::Entity> pending_rig_bind;  // a rig whose volumes wait to be bound again
  bool rig_posing = false;                          // the rig panel shows its Pose step (not Fit)
  bool rig_show_weights = false;                    // the mesh is coloured by influence
  bool rig_show_timeline = false;                   // the Animation timeline is wanted
  RigTimelineState rig_timeline;
  // The rig's volumes as they stood before this frame's panels, while the
  // Fit step shows.
  std::optional<RigVolumeSnapshot> rig_fitting;
};

}  // namespace zem_editor
