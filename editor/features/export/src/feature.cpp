// The export feature's rows: its three windows, the Hook Manager's menu
// entry, the header's Export button, the export's background work, the
// start-up option that opens the export window, and its own record.
#include "zem_editor_export/feature.hpp"

#include <algorithm>

#include <imgui.h>

#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_progress.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/export_wizard.hpp"
#include "zem_editor_export/hook_manager.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

ExportState& exports_of(EditorContext& ctx) { return ctx.state<ExportState>(); }
const ExportState& exports_of(const EditorContext& ctx) { return ctx.state<ExportState>(); }

bool export_project_open(const EditorContext& ctx) { return ctx.doc().project.has_value(); }

// ---------------------------------------------------------------- popups

constexpr PopupSizes kExportWizardSizes{640, 700, 580, 600};
constexpr PopupSizes kSteamExportSizes{760, 820, 620, 600};

// The export windows stay while an export runs; closing saves their Hook
// settings.
constexpr PopupSpec kExportPopups[] = {
    {"Zem", "hook_manager", kHookManagerSizes, false,
     [](const EditorContext& ctx) { return exports_of(ctx).hook_manager.open; },
     [](EditorContext& ctx) {
       hook_manager_popup(ctx.gui(), ctx.doc(), exports_of(ctx).hook_manager, ctx.figures().popup_windows);
     },
     [](EditorContext& ctx) { exports_of(ctx).hook_manager.open = false; },
     [](EditorContext& ctx) { open_hook_manager(exports_of(ctx).hook_manager, ctx.doc()); }},
    {"Zem", "export_wizard", kExportWizardSizes, false,
     [](const EditorContext& ctx) { return exports_of(ctx).export_wizard.open; },
     [](EditorContext& ctx) {
       export_window_ui(ctx.gui(), ctx.doc(), exports_of(ctx), ctx.state<AppRequests>(), false);
     },
     [](EditorContext& ctx) { close_export_wizard(exports_of(ctx).export_wizard, ctx.doc()); }},
    {"Steam Export", "steam_export", kSteamExportSizes, false,
     [](const EditorContext& ctx) { return exports_of(ctx).steam_export_wizard.open; },
     [](EditorContext& ctx) {
       export_window_ui(ctx.gui(), ctx.doc(), exports_of(ctx), ctx.state<AppRequests>(), true);
     },
     [](EditorContext& ctx) { close_export_wizard(exports_of(ctx).steam_export_wizard, ctx.doc()); }},
};

// ---------------------------------------------------------------- background work

// The running export's result, once it arrived; true when it did. The
// Export window's states follow what the finished export built (a player,
// for one).
bool take_export_result(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const bool exporting = state.running_export.has_value();
  poll_export(state);
  const bool exported = exporting && !state.running_export;
  if (exported) open_hook_panel(exports_of(ctx).export_wizard, state);
  return exported;
}

// A running export's progress is drawn at the GUI's own rate.
constexpr FrameHook kBackgroundHooks[] = {
    {FramePhase::Background, take_export_result},
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       if (take_export_result(ctx)) ctx.gui().request_repaint(0.1);
       if (ctx.doc().running_export) ctx.gui().request_repaint(0.25);
       drain_hook_manager(exports_of(ctx).hook_manager);
       return false;
     }},
};

// ---------------------------------------------------------------- menus and header

// The Hook Manager comes with its own window; its entry calls it there.
constexpr MenuEntry kExportEntries[] = {
    {.path = "Project/Hook Manager\xE2\x80\xA6",
     .mark = "project_hook_manager",
     .tooltip = "Install and update platform Hooks such as Steam",
     .order = 60,
     .shown =
         [](const EditorContext& ctx) {
           return std::ranges::any_of(load_project_circuits(ctx.doc()),
                                      [](const auto& m) { return m.circuit.id == "zem.hook-manager"; });
         },
     .enabled = export_project_open,
     .run = [](EditorContext& ctx) { open_hook_manager(exports_of(ctx).hook_manager, ctx.doc()); }},
};

constexpr HeaderItem kExportHeader[] = {
    {"header_export", HeaderSlot::Right, 20, export_project_open,
     [](EditorContext& ctx) {
       const bool clicked = ImGui::Button("\xF0\x9F\x93\xA4 Export");
       if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Export your game for Windows, macOS, Linux\xE2\x80\xA6");
       if (clicked) open_linux_hook_panel(exports_of(ctx).export_wizard, ctx.doc());
     }},
};

// ---------------------------------------------------------------- project

constexpr ProjectHooks kExportHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          if (options.wizard) open_linux_hook_panel(exports_of(ctx).export_wizard, ctx.doc());
        },
};

// ---------------------------------------------------------------- record

constexpr StateSpec kStates[] = {
    {ExportState::kTypeName, [](FeatureStates& s) { s.install(ExportState{}); }},
};

void install_export(FeatureRegistry& registry) {
  registry.add(kStates);
  registry.add(kExportPopups);
  registry.add(kBackgroundHooks);
  registry.add(kExportEntries);
  registry.add(kExportHeader);
  registry.add(kExportHooks);
}

}  // namespace

EditorFeature export_feature() { return {"export", {}, install_export}; }

}  // namespace zem_editor
