// The Scene View feature's rows: its record, the Game View panel, its own
// scene tools and the keys of the 3D view, over the view's free functions.
#include "zem_editor_scene_view/feature.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_scene_view/cinematic_tools.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

constexpr StateSpec kSceneViewStates[] = {
    {SceneViewState::kTypeName, [](FeatureStates& s) { s.install(SceneViewState{}); }},
};

// The cinematics menu, while the project has the cinematics Circuit,
// named after the cinematic the runtime plays.
void cinematics_menu(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const EditorView& view = ctx.view().camera;
  const auto& circuits = load_project_circuits(state);
  if (std::ranges::none_of(circuits, [](const zem_circuit::Manifest& m) { return m.circuit.id == "zem.cinematics"; }))
    return;
  std::optional<std::string> playing;
  if (auto control = state.app->world.try_resource<zem_gamesys::CinematicControl>()) playing = control->current;
  ImGui::SameLine();
  cinematic_menu_button(playing, [&] { cinematic_toolbar(playing, state, view); });
}

// The View menu lists them in order; the dock stacks each slot's in order.
constexpr PanelSpec kSceneViewPanels[] = {
    {.title = "Game View",
     .mark = "view_4",
     .slot = PanelSlot::Centre,
     .order = 50,
     .sizes = {0.0f, 140.0f, 0.0f},
     .draw = [](EditorContext& ctx) { scene_game_view(ctx); },
     .dock = "game_view",
     .tab_strip_items = cinematics_menu,
     // A hidden view stops its camera preview; the rest of the view record
     // is the main window's to reset, once the frame shows no central view.
     .toggled =
         [](EditorContext& ctx, bool shown) {
           if (!shown) stop_camera_preview(ctx.view());
         },
     .shown_by_default = true},
};

// The 3D view takes the keys no document took.
bool scene_has_keys(const EditorContext& ctx) { return ctx.keyed_document() == nullptr; }
// An object command, on the selection while the game is stopped.
bool scene_object_keys(const EditorContext& ctx) {
  return scene_has_keys(ctx) && !ctx.doc().playing && ctx.doc().selection.has_value();
}

// Whether a central panel shows (the view area where the Scene View is).
bool central_view_shown(const EditorContext& ctx) {
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == PanelSlot::Centre && panel_shown(ctx.view(), *p)) return true;
  return false;
}

// Flight of the editor camera while the pointer is over the Scene View.
void fly_editor_camera(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  zem_gui::Context& gui = ctx.gui();
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const ImRect& view = ctx.view().view_rect;
  const bool over_view = ImGui::IsMousePosValid(&pointer) && pointer.x >= view.Min.x && pointer.x <= view.Max.x &&
                         pointer.y >= view.Min.y && pointer.y <= view.Max.y;
  if (!central_view_shown(ctx) || !over_view || state.game_camera) return;
  const CameraMoveInput move = camera_move_input(state.controls, gui.input());
  if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) {
    update_editor_camera(ctx.view().camera.camera, move);
    gui.request_repaint();
  }
}

constexpr CommandSpec kSceneCommands[] = {
    {Shortcut::Undo, "undo", scene_has_keys, [](EditorContext& ctx) { undo(ctx.doc()); }},
    {Shortcut::Redo, "redo", scene_has_keys, [](EditorContext& ctx) { redo(ctx.doc()); }},
    {Shortcut::Frame, "frame", scene_has_keys,
     [](EditorContext& ctx) { frame_selection(ctx.view().camera, ctx.doc()); }},
    {Shortcut::Wireframe, "wireframe", scene_has_keys,
     [](EditorContext& ctx) { ctx.doc().wireframe = !ctx.doc().wireframe; }},
    {Shortcut::Lighting, "lighting", scene_has_keys,
     [](EditorContext& ctx) { ctx.doc().lighting = !ctx.doc().lighting; }},
    {Shortcut::Grid, "grid", scene_has_keys, [](EditorContext& ctx) { ctx.doc().grid = !ctx.doc().grid; }},
    {Shortcut::Colliders, "colliders", scene_has_keys,
     [](EditorContext& ctx) { ctx.doc().colliders = !ctx.doc().colliders; }},
    {Shortcut::Canvas, "canvas", scene_has_keys,
     [](EditorContext& ctx) {
       EditorState& state = ctx.doc();
       if (state.playing) return;
       state.canvas_mode = !state.canvas_mode;
       if (state.canvas_mode) state.rig_mode = false;
     }},
    // The Release key leaves the Canvas, as it frees the game's keyboard.
    {.key = Shortcut::Release,
     .mark = "leave_canvas",
     .when = [](const EditorContext& ctx) { return ctx.doc().canvas_mode; },
     .run = [](EditorContext& ctx) { ctx.doc().canvas_mode = false; },
     .releases = true},
    {Shortcut::Volumes, "volumes", scene_has_keys, [](EditorContext& ctx) { ctx.doc().volumes = !ctx.doc().volumes; }},
    {Shortcut::Rotate, "rotate", scene_has_keys,
     [](EditorContext& ctx) {
       EditorCamera& camera = ctx.view().camera.camera;
       camera.auto_rotate = !camera.auto_rotate;
     }},
    {Shortcut::Dimension, "dimension", scene_has_keys,
     [](EditorContext& ctx) { toggle_two_d(ctx.view().camera.camera); }},
    {Shortcut::Rename, "rename", scene_has_keys,
     [](EditorContext& ctx) {
       EditorState& state = ctx.doc();
       if (!state.playing && state.selection && state.app->world.is_alive(*state.selection))
         state.rename = ObjectRename{*state.selection, object_display_name(state.app->world, *state.selection)};
     }},
    {.key = Shortcut::Up, .mark = "fly", .when = scene_has_keys, .run = fly_editor_camera, .every_frame = true},
    {Shortcut::Delete, "delete", scene_object_keys,
     [](EditorContext& ctx) { delete_object(ctx.doc(), *ctx.doc().selection); }},
    {Shortcut::Duplicate, "duplicate", scene_object_keys,
     [](EditorContext& ctx) { duplicate_object(ctx.doc(), *ctx.doc().selection); }},
};

// The backdrop flag the view draws over, set as the frame begins: bright
// only in the light theme with the editor camera, after the active
// camera's clear colour (white when it keeps the default).
bool set_view_backdrop(EditorContext& ctx) {
  const EditorState& state = ctx.doc();
  bool bright = false;
  if (theme_is_light() && !state.game_camera) {
    const glm::vec4 color = light_theme_background(state);
    bright = 0.2126f * color.r + 0.7152f * color.g + 0.0722f * color.b > 0.5f;
  }
  set_bright_backdrop(bright);
  return false;
}

constexpr FrameHook kSceneViewHooks[] = {
    {FramePhase::BeforePanels, set_view_backdrop},
};

void install_scene_view(FeatureRegistry& registry) {
  registry.add(kSceneViewStates);
  registry.add(kSceneViewPanels);
  registry.add(kSceneViewHooks);
  registry.add(kSceneCommands);
  registry.add(scene_view_tools());
}

}  // namespace

EditorFeature scene_view_feature() { return {"scene_view", {}, install_scene_view}; }

}  // namespace zem_editor
