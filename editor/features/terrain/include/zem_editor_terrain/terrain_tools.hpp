// The terrain sculpt tool of the Scene View: the pick of the ground under
// the pointer on the selected tile (or its stitch group), the brush circle
// drawn there, and one frame of a sculpt stroke. The brush settings live in
// EditorState's TerrainBrush; the Terrain card edits them.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/context.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// The flatten target of the stroke under way, in the selected tile's local
// units; none between strokes.
struct SculptStroke {
  std::optional<float> target;
  friend bool operator==(const SculptStroke&, const SculptStroke&) = default;
};

// What the Scene View reports of the pointer in one frame.
struct SculptPointer {
  bool sculpt_button_down = false;  // the `sculpt` gesture's button is held
  bool held_on_view = false;        // a press that began on the view and is still held
  bool dragged = false;             // the view is being dragged
};

// The view's rectangle and its camera's projection × view.
struct SculptView {
  ImRect rect;
  glm::mat4 view_proj{1.0f};
};

// The world ray under a point of the view (depth 0 and 1 unprojected).
zem_render::draw::Ray sculpt_ray(const SculptView& view, ImVec2 pointer);

// The nearest point of the selected tile, or of a tile in its stitch group,
// under the pointer; none without a selection or a hit. Tiles whose world
// matrix is singular or not finite are passed over.
std::optional<TerrainPick> terrain_pick(const EditorState& state, const SculptView& view, ImVec2 pointer);

// The engine's brush mode for the chosen one (the reverse modifier swaps
// Raise and Lower); none while the tool is Off.
std::optional<zem_gamesys::terrain::TerrainBrushMode> brush_mode(SculptMode mode, bool reversed);

// How much one frame of `dt` seconds sculpts: dt is held within 1/240 ..
// 0.1 s; Raise and Lower scale with the local radius.
float sculpt_amount(zem_gamesys::terrain::TerrainBrushMode mode, float strength, float radius, float dt);

// One frame of sculpting at a world point the pick found on the selected
// tile's group: every group tile under the brush, or the selected tile
// alone. Nothing changes when the selected object has no Terrain or no
// usable world matrix. The stroke's first frame fixes its flatten target.
void sculpt_at(EditorState& state, const glm::vec3& hit, SculptStroke& stroke, bool reversed, float dt);

// The stroke's step for this frame: true when sculpting used the pointer
// (the view then leaves its camera alone). Releasing the sculpt button ends
// the stroke.
bool terrain_sculpt_stroke(const SculptPointer& pointer, zem_gui::Context& gui, EditorState& state,
                           SculptStroke& stroke, const SculptView& view);

// The brush circle (rings at the brush radius and half of it, and the
// centre dot) on the ground under the hovering pointer; `light_view` picks
// the darker colours over a bright scene.
void terrain_brush(zem_gui::Context& gui, const EditorState& state, ImDrawList* list, const SculptView& view,
                   bool light_view);

}  // namespace zem_editor
