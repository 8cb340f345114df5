// The Scene View's own record between frames: the selected camera's
// preview it asks the application for, how far the pointer travelled in
// the drag under way, the object kind armed for placement, and the move
// gizmo's and the Canvas tool's strokes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/move_gizmo.hpp"

namespace zem_editor {

struct SceneViewState {
  static constexpr std::string_view kTypeName = "zem_editor::SceneViewState";

  std::optional<zem_ecs::Entity> camera_preview_request;  // the camera wanted this frame
  std::array<std::uint32_t, 2> camera_preview_pixel_size{};
  std::optional<ImTextureID> camera_preview_image;  // written by the application
  float drag_travel = 0.0f;
  std::optional<ObjectKind> placement;  // the kind armed for placement
  GizmoDrag gizmo_drag;                 // the move gizmo's drag
  CanvasSketch canvas_sketch;           // the Canvas tool's stroke
};

// Stops asking for the selected camera's preview.
inline void stop_camera_preview(SceneViewState& scene) {
  scene.camera_preview_request.reset();
  scene.camera_preview_pixel_size = {0, 0};
}

}  // namespace zem_editor
