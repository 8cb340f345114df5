// The assistant's rows: its panel, its key command, its start-up options and
// the record they all read.
#include "zem_editor_assistant/feature.hpp"

#include <algorithm>
#include <string_view>

#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_model/controls.hpp"

namespace zem_editor {
namespace {

AssistantState& assistant_of(EditorContext& ctx) { return ctx.state<AssistantState>(); }

// The Orvo panel grows with the room, up to 380 px.
PanelSizes assistant_sizes(const EditorContext&, float room) {
  const float top = std::max(0.8f * room, 240.0f);
  return {std::min(top, 380.0f), 230.0f, top};
}

constexpr PanelSpec kAssistantPanels[] = {
    {.title = "Orvo",
     .mark = "view_6",
     .slot = PanelSlot::Bottom,
     .order = 70,
     .sizes = {380.0f, 230.0f, 0.0f},
     .available = [](const EditorContext& ctx) { return assistant_available(ctx.doc()); },
     .visible = [](EditorContext& ctx) -> bool& { return ctx.doc().assistant_visible; },
     .draw = [](EditorContext& ctx) { assistant_panel_body(ctx.gui(), assistant_of(ctx).panel, ctx.doc()); },
     .menu_title = [](const EditorContext& ctx) -> std::string_view {
       const EditorState& doc = ctx.doc();
       return !doc.project || doc.project->config.orvo.friendly ? "Orvo" : "Editor Assistant";
     },
     .dock = "orvo",
     .sizes_for = assistant_sizes,
     .card_inset = 14.0f,
     // Shown, it takes the keyboard in its input once.
     .toggled =
         [](EditorContext& ctx, bool shown) {
           if (shown) assistant_of(ctx).focus_input = true;
         }},
};

// Refused while it is the last view or unavailable, as the View menu does.
constexpr CommandSpec kAssistantCommands[] = {
    {Shortcut::Orvo, "toggle_orvo", nullptr, [](EditorContext& ctx) { ctx.toggle(kAssistantPanels[0]); }},
};

constexpr ProjectHooks kAssistantHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          apply_assistant_startup_options(options, ctx.doc(), assistant_of(ctx).panel);
        },
};

constexpr StateSpec kAssistantStates[] = {
    {AssistantState::kTypeName, [](FeatureStates& states) { states.install(AssistantState{}); }},
};

void install_assistant(FeatureRegistry& registry) {
  registry.add(kAssistantStates);
  registry.add(kAssistantPanels);
  registry.add(kAssistantCommands);
  registry.add(kAssistantHooks);
}

}  // namespace

EditorFeature assistant_feature() { return {"assistant", {}, install_assistant}; }

}  // namespace zem_editor
