// The terrain feature's rows over its free functions: the brush and the
// stitched placement as scene tools, reaching the Scene View's frame
// through the view record, and the Inspector's Terrain card.
#include "zem_editor_terrain/feature.hpp"

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/cards.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_frame.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_editor_terrain/terrain_section.hpp"
#include "zem_editor_terrain/terrain_state.hpp"
#include "zem_editor_terrain/terrain_tools.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

TerrainState& terrain_of(EditorContext& ctx) { return ctx.state<TerrainState>(); }

constexpr StateSpec kTerrainStates[] = {
    {TerrainState::kTypeName, [](FeatureStates& s) { s.install(TerrainState{}); }},
};

// Near an existing tile's edge, a Terrain being placed is offered as its
// stitched neighbour: the planned tile stands in for the ghost, and the
// click adds it.
Took stitched_placement(EditorContext& ctx) {
  SceneFrame& frame = ctx.view().scene;
  EditorState& state = ctx.doc();
  const ImRect& rect = frame.pointer.rect;
  std::optional<StitchPlan> stitch;
  if (auto pointer = pointer_position())
    stitch =
        find_stitch_slot(state.app->world, view_ray(frame.view_proj, rect, *pointer), &terrain_of(ctx).stitch_plans);
  if (!stitch) return Took::Pass;
  draw_terrain_overlay(*stitch, frame.list, rect, frame.view_proj);
  frame.ghost_drawn = true;
  if (view_clicked(frame.pointer, ImGuiMouseButton_Left)) {
    add_stitched_tile(state, *stitch);
    frame.placed = true;
  }
  return Took::Pass;
}

bool sculpting(const EditorContext& ctx) {
  return !ctx.view().scene.armed && !ctx.doc().playing && sculpt_tool_on(ctx.doc());
}

// The brush takes the pointer while it sculpts.
Took sculpt_pointer(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const SceneFrame& frame = ctx.view().scene;
  TerrainState& terrain = terrain_of(ctx);
  terrain.stroke_asked = true;
  const SculptPointer pointer{ImGui::IsMouseDown(gui_button(state.controls.gestures.sculpt)),
                              ImGui::GetActiveID() == ImGui::GetID("scene_game_view"), frame.pointer.dragged};
  const bool took =
      terrain_sculpt_stroke(pointer, ctx.gui(), state, terrain.sculpt_stroke, {frame.pointer.rect, frame.view_proj});
  return took ? Took::Stop : Took::Pass;
}

void brush_overlay(EditorContext& ctx) {
  const SceneFrame& frame = ctx.view().scene;
  terrain_brush(ctx.gui(), ctx.doc(), frame.list, {frame.pointer.rect, frame.view_proj}, frame.bright);
}

// Above the view's own placement; the brush after the move gizmo. While
// on, the brush counts as a drawing tool for the camera's drags and keeps
// clicks from selecting.
constexpr SceneToolSpec kTerrainTools[] = {
    {.priority = 500,
     .mark = "terrain_placement",
     .active =
         [](const EditorContext& ctx) {
           return ctx.view().scene.armed == ObjectKind::Terrain && !ctx.view().camera.camera.two_d;
         },
     .pointer = stitched_placement},
    {.priority = 200,
     .mark = "sculpt",
     .active = sculpting,
     .pointer = sculpt_pointer,
     .overlay = brush_overlay,
     .draws = true,
     .holds_clicks = true},
};

// After the panels: a stroke the brush was not asked about this frame
// ends, and the planned tiles go once no Terrain is armed.
constexpr FrameHook kTerrainFrameHooks[] = {
    {FramePhase::AfterPanels,
     [](EditorContext& ctx) {
       TerrainState& terrain = terrain_of(ctx);
       if (!terrain.stroke_asked) terrain.sculpt_stroke = {};
       terrain.stroke_asked = false;
       if (ctx.view().scene.armed != ObjectKind::Terrain) terrain.stitch_plans = {};
       return false;
     }},
};

// The Inspector's Terrain card, after the object's own sections; a removed
// terrain turns the sculpt brush off.
void terrain_card(EditorContext& ctx) {
  using zem_gamesys::terrain::Terrain;
  EditorState& state = ctx.doc();
  zem_ecs::World& world = state.app->world;
  const zem_ecs::Entity entity = *state.selection;
  zem_gui::Context& gui = zem_gui::Context::current();
  TerrainSectionValues io{state.terrain_brush, terrain_generator_settings(gui, entity),
                          has_stitch_partners(world, entity), entity};
  bool heights_changed = false;
  copy_card<Terrain>(
      world, entity, {"terrain", "Terrain", "\u26F0", zem_gamesys::feature::kTerrain},
      [&](Terrain& copy) { terrain_section_body(state, copy, io); },
      [&](const Terrain& copy, bool keep) {
        store_terrain_generator_settings(gui, entity, io.generator);
        state.terrain_brush = io.brush;
        auto stored = world.get<Terrain>(entity);
        heights_changed = keep && stored && !same_bits(stored->heights, copy.heights);
      },
      [&](const Terrain&, bool keep) {
        if (!keep) {
          state.terrain_brush.mode = SculptMode::Off;
        } else if (heights_changed && io.stitched) {
          // Where tiles meet, the border of the one being edited is kept.
          stitch_tile_seams(world, entity, stitch_group_tiles(world, entity));
        }
      });
}

constexpr CardSpec kTerrainCards[] = {
    {.order = 120, .header = "Terrain", .mark = "section_terrain", .draw = terrain_card},
};

void install_terrain(FeatureRegistry& registry) {
  registry.add(kTerrainStates);
  registry.add(kTerrainTools);
  registry.add(kTerrainFrameHooks);
  registry.add(kTerrainCards);
}

}  // namespace

EditorFeature terrain_feature() { return {"terrain", {}, install_terrain}; }

}  // namespace zem_editor
