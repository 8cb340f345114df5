// The Hook panel: the part of the export window that works with one
// platform's Hook. It shows the Hook's settings form, its readiness checks
// and its job history, starts the Hook's stages, follows a running job
// through its channel and shows the newest job's result. Immediate mode,
// on the interface thread; jobs run on threads of their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_editor_hook_host/stage.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

using hook_host::HookPanelState;
using hook_host::HookPanelTab;
using hook_host::HookStage;
using hook_host::JobRecord;
using hook_host::JobStatus;

// The Hook pages' colours in one theme.
struct HookPalette {
  Rgba muted, secondary, strong, stage, green, amber, red, purple, upload_outline;
};
const HookPalette& hook_palette(bool light);

// "Running", "Waiting for you", "Done", "Failed", "Cancelled", "Interrupted".
std::string_view job_status_label(JobStatus status);
Rgba job_status_colour(JobStatus status, bool light);
// The newest-job card's mark ("✖", "⏸", "✔", "■") and its colour.
std::string_view job_status_mark(JobStatus status);
Rgba job_mark_colour(JobStatus status, bool light);
Rgba check_status_colour(hook_host::CheckStatus status, bool light);
// "Check readiness", "Build & package", "Preview", "Upload", "Sign in", "Sign out".
std::string_view hook_stage_label(HookStage stage);

// The readiness the panel shows: the checks of the newest validate record
// that holds any, grouped by section in order of first appearance.
struct ReadinessGroup {
  std::string section;
  std::vector<const hook_host::CheckRecord*> checks;
};
struct Readiness {
  const JobRecord* record = nullptr;  // none: no validate job recorded checks
  std::size_t ready = 0;
  std::vector<ReadinessGroup> groups;
};
Readiness readiness_of(std::span<const JobRecord> history);
// The count in the tab's title: the checks of the newest validate record
// (0 without one, also when that record holds none).
std::size_t readiness_tab_count(std::span<const JobRecord> history);

// The label width a check row leaves after its buttons: the width less 48
// with a field and less 80 with a web address, at least 40.
float check_label_width(float available, bool has_field, bool has_url);

// The record's "out" folder when it is a folder inside the jobs folder of
// the Hook `hook_id` (after links are followed); none otherwise.
std::optional<std::filesystem::path> job_output_folder(const JobRecord& record, std::string_view hook_id);

// What a Hook panel uses besides the editor state: the running editor
// program (none reads /proc/self/exe) and the stage starts' outside steps
// (none: the Hook host's defaults).
struct HookPanelOptions {
  std::optional<std::filesystem::path> editor_program;
  const hook_host::StageServices* services = nullptr;
};

// The stage start's view of the editor: the open project's folder and
// title, play, the unsaved-scene test and the scene save.
hook_host::EditorFacts editor_facts(EditorState& state, std::optional<std::filesystem::path> editor_program);

// Brings the panel record up to date for this frame: reloads it for another
// Hook or project (a pending settings change saved first), drains the
// running job's channel, takes a finished job in (a channel that closed
// without a final record ends the job as failed), and saves settings edited
// more than 600 ms before `now`.
void update_hook_panel(zem_gui::Context& gui, EditorState& state, HookPanelState& panel,
                       const zem_export_security::ExportCard& entry, MonotonicTime now);

// Draws the panel for one frame (after update_hook_panel). `id` keeps each
// target's scroll position apart.
void hook_panel(zem_gui::Context& gui, EditorState& state, HookPanelState& panel, std::string_view id,
                const zem_export_security::ExportCard& entry, const HookPanelOptions& options = {});

// The Settings tab's form, generated from the panel's schema; edits change
// `values` and stamp `settings_changed_at`.
void hook_settings_form(zem_gui::Context& gui, HookPanelState& panel);

// A list editor's text into its items: split at line feeds, each trimmed,
// empty ones dropped.
std::vector<std::string> list_setting_lines(std::string_view text);

// A multi-choice list after one option was ticked (appended) or unticked
// (removed).
std::vector<std::string> toggle_choice(std::vector<std::string> chosen, std::string_view value, bool ticked);

// Whether a field shows: no `visible_if`, or a boolean true at its key.
bool field_visible(const zem_hook::Field& field, const zem_toml::Table& values);

}  // namespace zem_editor
