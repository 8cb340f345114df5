// The rig feature's rows over its free functions, reaching its record
// through the context.
#include "zem_editor_rig/feature.hpp"

#include <optional>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/position_drag.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_frame.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_editor_rig/rig_state.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

RigState& rig_of(EditorContext& ctx) { return ctx.state<RigState>(); }
const RigState& rig_of(const EditorContext& ctx) { return ctx.state<RigState>(); }

// For a rig volume, while Rig mode is offered, the rig cards are the whole
// Inspector.
bool rig_volume_inspected(const EditorContext& ctx) {
  const EditorState& state = ctx.doc();
  return can_enter_rig_mode(state) && state.app->world.has<zem_gamesys::rig::RigVolume>(*state.selection);
}

// The Rig card of a rigged model the selection stands for, or the offer
// of a rig to a model without one; first of the Inspector's cards.
void rig_or_offer_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const zem_ecs::World& world = state.app->world;
  const zem_ecs::Entity entity = *state.selection;
  if (can_enter_rig_mode(state) && selected_rig_target(state) == entity && world.has<zem_gamesys::rig::Rig>(entity)) {
    rig_card(state, entity);
  } else if (!state.playing && world.is_alive(entity) && world.has<zem_gamesys::Model>(entity) &&
             !world.has<zem_gamesys::rig::Rig>(entity)) {
    create_rig_button(state, entity);
  }
}

// The rig volume's card comes after the object's own sections (Transform
// among them) and ends the body.
constexpr CardSpec kRigCards[] = {
    {.order = 10,
     .header = "Rig",
     .mark = "section_rig",
     .applies = [](const EditorContext& ctx) { return !rig_volume_inspected(ctx); },
     .draw = rig_or_offer_card},
    {.order = 115,
     .header = "Rig volume",
     .mark = "section_rig_volume",
     .applies = rig_volume_inspected,
     .draw = [](EditorContext& ctx) { rig_volume_card(ctx.doc(), *ctx.doc().selection, rig_of(ctx).rig_posing); },
     .exclusive = true},
};

// In the Pose step a volume's Position edit drags its chain of volumes.
std::optional<zem_ecs::Entity> posed_rig_of(const EditorContext& ctx, zem_ecs::Entity object) {
  const EditorState& state = ctx.doc();
  if (rig_of(ctx).rig_posing && state.rig_mode && !state.playing &&
      state.app->world.has<zem_gamesys::rig::RigVolume>(object))
    return selected_rig_target(state);
  return std::nullopt;
}

constexpr StateSpec kRigStates[] = {
    {RigState::kTypeName, [](FeatureStates& s) { s.install(RigState{}); }},
    {PositionDrag::kTypeName, [](FeatureStates& s) { s.install(PositionDrag{posed_rig_of}); }},
};

// The rig's Animation timeline, above the other bottom panels while a
// posed rig wants it.
constexpr PanelSpec kRigPanels[] = {
    {.title = "",
     .mark = "rig_timeline",
     .slot = PanelSlot::Bottom,
     .order = 35,
     .sizes = {170.0f, 130.0f, 360.0f},
     .available = [](const EditorContext& ctx) { return rig_of(ctx).rig_posing && rig_preview_active(ctx.doc()); },
     .visible = [](EditorContext& ctx) -> bool& { return rig_of(ctx).rig_show_timeline; },
     .draw =
         [](EditorContext& ctx) {
           EditorState& state = ctx.doc();
           rig_timeline(state, rig_of(ctx).rig_timeline, *selected_rig_target(state));
         },
     .dock = "rig_timeline"},
};

// Around each frame's panels: the rig being fitted is taken before them, to
// bind again the volumes they move; the preview is published after them.
constexpr FrameHook kRigFrameHooks[] = {
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       EditorState& state = ctx.doc();
       RigState& rig = rig_of(ctx);
       rig.rig_fitting.reset();
       if (!rig.rig_posing && rig_preview_active(state))
         rig.rig_fitting = rig_volume_snapshot(state.app->world, *selected_rig_target(state));
       return false;
     }},
    {FramePhase::AfterPanels,
     [](EditorContext& ctx) {
       EditorState& state = ctx.doc();
       RigState& rig = rig_of(ctx);
       publish_rig_preview(state, rig.rig_posing, rig.rig_show_weights);
       rebind_moved_volumes(state, std::exchange(rig.rig_fitting, std::nullopt), rig.pending_rig_bind,
                            ImGui::IsAnyMouseDown());
       return false;
     }},
};

// The Rig key, while the Scene View has the keys (no document in front).
constexpr CommandSpec kRigCommands[] = {
    {Shortcut::Rig, "rig", [](const EditorContext& ctx) { return ctx.keyed_document() == nullptr; },
     [](EditorContext& ctx) {
       if (can_enter_rig_mode(ctx.doc())) toggle_rig_mode(ctx.doc());
     }},
};

// ---- In the Scene View ----

// The rig mode panel over the view, below the view's top edge.
void rig_bar(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  if (!state.rig_mode || !can_enter_rig_mode(state)) return;
  const ImRect& rect = ctx.view().scene.whole;
  show_styled_frame_view(
      zem_gui::Area{"scene_view_rig_panel", ImVec2(rect.GetCenter().x, rect.Min.y + 48.0f), ImVec2(0.5f, 0.0f)}, [&] {
        RigState& rig = rig_of(ctx);
        rig_mode_panel(state, selected_rig_target(state), rig.rig_posing, rig.rig_show_weights, rig.rig_show_timeline);
      });
}

// First of the scene tools while Rig mode is on: it names the rig whose
// volumes the view draws and, in the Pose step, picks first and lets the
// gizmo drag.
constexpr SceneToolSpec kRigTools[] = {
    {.priority = 900,
     .mark = "rig",
     .active = [](const EditorContext& ctx) { return ctx.doc().rig_mode && !ctx.doc().playing; },
     .pointer =
         [](EditorContext& ctx) {
           SceneFrame& frame = ctx.view().scene;
           frame.rig_target = selected_rig_target(ctx.doc());
           if (rig_of(ctx).rig_posing) frame.posed_rig = frame.rig_target;
           return Took::Pass;
         },
     .floating_bar = rig_bar,
     .offered = [](const EditorContext& ctx) { return can_enter_rig_mode(ctx.doc()); },
     .toggle = [](EditorContext& ctx) { toggle_rig_mode(ctx.doc()); }},
};

// --rig opens Rig mode at the step it names.
constexpr ProjectHooks kRigHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          if (!options.rig) return;
          RigState& rig = rig_of(ctx);
          ctx.doc().rig_mode = true;
          rig.rig_posing = *options.rig != "fit";
          rig.rig_show_weights = *options.rig == "weights";
          rig.rig_show_timeline = *options.rig == "animate";
        },
};

void install_rig(FeatureRegistry& registry) {
  registry.add(kRigStates);
  registry.add(kRigPanels);
  registry.add(kRigCards);
  registry.add(kRigFrameHooks);
  registry.add(kRigCommands);
  registry.add(kRigTools);
  registry.add(kRigHooks);
}

}  // namespace

EditorFeature rig_feature() { return {"rig", {}, install_rig}; }

}  // namespace zem_editor
