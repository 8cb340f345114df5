// The humanoid preset: 27 volumes (joint spheres, limb and spine capsules, a
// chest box) placed by fixed proportions of the mesh bounds, chained like a
// skeleton under a "Rig Volumes" group.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/rig.hpp"

namespace zem_rigg {

using zem_ecs::Entity;
using zem_ecs::World;

struct PresetVolume {
  zem_gamesys::rig::RigShape shape;
  std::string name;
  std::optional<std::string> parent;  // none: the group (Hips)
  glm::mat4 placement{1.0f};          // in the mesh space: rotation and translation
  float falloff = 0.0f;
};

// The 27 entries in creation order for the given mesh bounds.
std::vector<PresetVolume> humanoid_preset(const glm::vec3& bounds_min, const glm::vec3& bounds_max);

// Creates the group (last child of the rig) and the preset's volumes under
// it. Neither binds nor propagates. Returns the group.
Entity build_rig_volumes(World& world, Entity rig, const glm::vec3& bounds_min, const glm::vec3& bounds_max);

// What the preset needs of the editor.
class RigEditorHost {
public:
  virtual ~RigEditorHost() = default;
  virtual World& world() = 0;
  virtual void select(std::optional<Entity> entity) = 0;
  virtual void set_status(std::string text) = 0;
};

inline constexpr std::string_view kPresetAdded = "Humanoid rig added: adjust volumes in Fit, then switch to Pose";
inline constexpr std::string_view kPresetStillLoading = "The model is still loading; try again in a moment";

// Builds the preset on the rig from its cached mesh bounds, binds it,
// selects Hips and reports on the status line; when the mesh is not cached
// (yet) only reports that the model is still loading.
void apply_humanoid_preset(RigEditorHost& editor, Entity rig);

}  // namespace zem_rigg
