// Rig mode's target and its scene-view overlay: which rigged model the
// selection stands for, whether Rig mode is offered, and the rig volumes
// drawn as translucent shapes over the scene view.
#pragma once

#include <optional>

#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// Overlay colours of rig volumes (drawn translucently).
inline constexpr glm::vec4 kSelectedVolumeColor{1.0f, 0.62f, 0.18f, 0.55f};
inline constexpr glm::vec4 kOtherVolumeColor{0.25f, 0.92f, 0.8f, 0.3f};

// The rigged model the selection stands for: the selected model itself, or
// for a selected volume its nearest ancestor with a Model; none unless that
// model has a Rig.
std::optional<zem_ecs::Entity> selected_rig_target(const EditorState& state);

// Whether Rig mode is offered: never while playing; otherwise when there is
// a rig target or the selection is a model the panel can give a rig.
bool can_enter_rig_mode(const EditorState& state);

// The selection when it is a live model without a Rig; otherwise none.
std::optional<zem_ecs::Entity> selection_rig_status(const EditorState& state);

// Adds Rig mode's data to the scene view: in Rig mode the target turns
// see-through, the highlight goes and every volume of the rig is drawn;
// outside it a selected volume of a rig is drawn alone. Nothing while
// playing. Call after `view.selected` holds the selection's subtree.
void update_rig_mode(const EditorState& state, zem_render::draw::RenderView& view);

}  // namespace zem_editor
