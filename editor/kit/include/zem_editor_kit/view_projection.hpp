// What the scene-view tools share about the view's projection: a world
// point on the view rectangle, and where a pointer ray met a terrain.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"

namespace zem_editor {

// A world point on the view rectangle; none behind the camera (clip w at
// most 0.0001) or outside depth 0 .. 1. Inline: the overlays project many
// thousands of points a frame.
inline std::optional<ImVec2> project_to_screen(const glm::mat4& view_proj, const ImRect& rect, const glm::vec3& point) {
  const glm::vec4 clip = view_proj * glm::vec4(point, 1.0f);
  if (!(clip.w > 0.0001f)) return std::nullopt;
  const float depth = clip.z / clip.w;
  if (!(depth >= 0.0f && depth <= 1.0f)) return std::nullopt;
  const float nx = clip.x / clip.w;
  const float ny = clip.y / clip.w;
  return ImVec2(rect.Min.x + (nx + 1.0f) * 0.5f * (rect.Max.x - rect.Min.x),
                rect.Min.y + (ny + 1.0f) * 0.5f * (rect.Max.y - rect.Min.y));
}

struct TerrainPick {
  zem_ecs::Entity entity;
  glm::mat4 world{1.0f};
  glm::vec3 point{0.0f};
  float distance = 0.0f;
};

}  // namespace zem_editor
