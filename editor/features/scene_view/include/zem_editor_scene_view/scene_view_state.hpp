// The Scene View's own record between frames: how far the pointer
// travelled in the drag under way, the object kind armed for placement, and
// the move gizmo's and the Canvas tool's strokes. The camera preview it asks
// the application for is in the view record, which the application reads.
#pragma once

#include <optional>
#include <string_view>

#include "zem_editor_model/objects.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/move_gizmo.hpp"

namespace zem_editor {

struct SceneViewState {
  static constexpr std::string_view kTypeName = "zem_editor::SceneViewState";

  float drag_travel = 0.0f;
  std::optional<ObjectKind> placement;  // the kind armed for placement
  GizmoDrag gizmo_drag;                 // the move gizmo's drag
  CanvasSketch canvas_sketch;           // the Canvas tool's stroke
};

}  // namespace zem_editor
