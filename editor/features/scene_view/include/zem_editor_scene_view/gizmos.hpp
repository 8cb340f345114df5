// The Scene View's overlay of markers for objects without a mesh of their
// own: camera frusta, lights with their direction, post-processing volumes
// with their blend zones, sound sources with their audible ranges. Drawn
// over the rendered scene each frame, under the move gizmo; nothing while
// the game plays. Also the world point generators of the collider outlines
// and the placement arithmetic the scene-view tools share.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/ext/quaternion_float.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// Where the overlays paint: a draw list clipped to the view rectangle, and
// the context whose fonts draw their glyphs.
struct Painter {
  ImDrawList* list = nullptr;
  const zem_gui::Context* gui = nullptr;
};

// A colour times k: each channel, alpha included, min(max(c * k + 0.5, 0),
// 255) truncated; a given alpha then replaces the alpha channel.
Rgba scaled(Rgba colour, float k, std::optional<std::uint8_t> alpha = std::nullopt);

// A world matrix split into its parts: `scale` holds the columns' lengths,
// the x one negative for a mirrored matrix, so that `rotation` is always a
// proper rotation (the columns divided by the scale).
struct WorldPlacement {
  glm::vec3 translation{0.0f};
  glm::mat3 rotation{1.0f};
  glm::vec3 scale{1.0f};
};
WorldPlacement split_world_matrix(const glm::mat4& world);

// The inverse of an affine matrix; none when it is singular or holds a
// value that is not a number (an object scaled to 0).
std::optional<glm::mat4> checked_inverse(const glm::mat4& matrix);

// The camera's right direction (the first row of the view matrix) and its
// viewing direction (the third row negated), normalised; the fallbacks when
// a row can't be normalised.
glm::vec3 view_right(const glm::mat4& view, const glm::vec3& fallback = glm::vec3(0.0f));
glm::vec3 view_forward(const glm::mat4& view, const glm::vec3& fallback = glm::vec3(0.0f, 0.0f, 1.0f));

// The whole overlay for this frame. `light_scene_view` picks the darker
// variant of every colour.
void draw_gizmos(const Painter& painter, const EditorState& state, const ImRect& rect,
                 const zem_render::draw::RenderView& view, bool light_scene_view);

// The twelve edges of a box (centre, rotation, half extents): solid lines
// of the width and colour, or dashed lines (dashes 5, gaps 5) of width 1 in
// the colour times 0.6.
void draw_box_outline(const Painter& painter, const glm::mat4& view_proj, const ImRect& rect, const glm::mat3& rotation,
                      const glm::vec3& centre, const glm::vec3& half, float width, Rgba colour, bool dashed);

// Appends the world points i of `range` (0 .. 32 is the full circle) of a
// circle of the radius around local axis 0, 1 or 2, `offset` along that
// axis, turned by `rotation` and moved to `centre`.
struct IndexRange {
  int first = 0;
  int last = 0;  // inclusive
};
void circle_points(std::vector<glm::vec3>& out, float radius, int axis, float offset, const glm::mat3& rotation,
                   const glm::vec3& centre, IndexRange range);
// Appends the points i of `range` (0 .. 16 is the half circle) of a cap arc
// (r cos a, (r sin a + height) * sign, 0), turned first by the arc's plane
// rotation, then by `rotation`, and moved to `centre`.
void arc_points(std::vector<glm::vec3>& out, float radius, float height, float sign, const glm::mat3& plane_rotation,
                const glm::mat3& rotation, const glm::vec3& centre, IndexRange range);

}  // namespace zem_editor
