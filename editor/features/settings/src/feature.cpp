// The settings feature's rows over its free functions, reaching its record
// through the context.
#include "zem_editor_settings/feature.hpp"

#include <optional>
#include <utility>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_settings/project_settings.hpp"

namespace zem_editor {

namespace {

// The popup row, the menu entry and the frame hook all reach the same optional through these two
// overloads; the const one serves callbacks that may only look.
std::optional<ProjectSettingsEdit>& settings_edit(EditorContext& ctx) {
  return ctx.state<SettingsState>().project_settings_edit;
}
const std::optional<ProjectSettingsEdit>& settings_edit(const EditorContext& ctx) {
  return ctx.state<SettingsState>().project_settings_edit;
}

void open_settings_window(EditorContext& ctx) { open_project_settings(settings_edit(ctx), ctx.doc()); }

constexpr StateSpec kSettingsStates[] = {
    {SettingsState::kTypeName, [](FeatureStates& s) { s.install(SettingsState{}); }},
};

constexpr PopupSizes kProjectSettingsSizes{560, 720, 480, 600};

// The row keeps no open flag: the window counts as open while the edit exists, and resetting the
// edit closes it and drops unsaved changes.
constexpr PopupSpec kSettingsPopups[] = {
    {"Zem", "project_settings", kProjectSettingsSizes, false,
     [](const EditorContext& ctx) { return settings_edit(ctx).has_value(); },
     [](EditorContext& ctx) { project_settings_window(ctx.gui(), ctx.doc(), settings_edit(ctx)); },
     [](EditorContext& ctx) { settings_edit(ctx).reset(); }, open_settings_window,
     // A key binding being captured takes the keys.
     [](const EditorContext& ctx) {
       const auto& edit = settings_edit(ctx);
       return edit && edit->controls_state.capture_action.has_value();
     }},
};

// Greyed by the same condition that open_project_settings checks itself. That inner check still
// matters, since the frame hook below opens the window without asking for a project.
constexpr MenuEntry kSettingsEntries[] = {
    {.path = "Project/Project settings\xE2\x80\xA6",
     .mark = "menu_project_settings",
     .order = 40,
     .enabled = [](const EditorContext& ctx) { return ctx.doc().project.has_value(); },
     .run = open_settings_window},
};

// The request --settings leaves in the document opens the window once the
// frame's panels have drawn.
constexpr FrameHook kSettingsFrameHooks[] = {
    {FramePhase::AfterPanels,
     [](EditorContext& ctx) {
       // The flag is cleared in the same step that reads it, so one request makes one attempt.
       // Without a project the attempt ends in a status message and is not repeated on later
       // frames.
       if (std::exchange(ctx.doc().project_settings_requested, false)) open_settings_window(ctx);
       return false;
     }},
};

void install_settings(FeatureRegistry& registry) {
  registry.add(kSettingsStates);
  registry.add(kSettingsPopups);
  registry.add(kSettingsEntries);
  registry.add(kSettingsFrameHooks);
}

}  // namespace

EditorFeature settings_feature() { return {"settings", {}, install_settings}; }

}  // namespace zem_editor
