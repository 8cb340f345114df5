// What the Scene View hands the scene tools of the features each frame: the
// picture's rectangle and projection, the draw list over it, what the
// pointer did on it, the object kind armed for placement and the rig being
// posed. Written by the Scene View before it asks its tools; the tools read
// it, and write back what they did with the armed kind.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_model/objects.hpp"

namespace zem_editor {

struct SceneFrame {
  ImRect whole;                     // the whole view, the bands beside a running game's picture included
  ViewResponse pointer;             // the picture's rectangle and the pointer on it
  glm::mat4 view_proj{1.0f};        // the editor camera's projection × view for it
  ImDrawList* list = nullptr;       // over the picture, clipped to it
  bool bright = false;              // the scene behind is bright
  std::optional<ObjectKind> armed;  // the kind armed for placement
  // Written by the tools: one placed the armed kind (the view disarms), one
  // drew its stand-in (the view draws no ghost).
  bool placed = false;
  bool ghost_drawn = false;
  // In Rig mode, the rigged model of the selection: its volumes are drawn
  // over the picture.
  std::optional<zem_ecs::Entity> rig_target;
  // The rigged model being posed: its volumes are picked first, and the
  // move gizmo drags them as the rig's.
  std::optional<zem_ecs::Entity> posed_rig;
};

}  // namespace zem_editor
