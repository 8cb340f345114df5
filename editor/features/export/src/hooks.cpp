// The Hook panel: reload, the running job's channel, the debounced settings
// save, then the header, tabs, newest-job card, stage buttons, upload box
// and running view.
#include "zem_editor_export/hooks.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_export_security/desktop.hpp"
#include "zem_hook/protocol.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace hh = hook_host;
using zem_hook::CheckStatus;

namespace {

// The message update_hook_panel puts into a job's record when its channel closes without a final
// record.
constexpr std::string_view kStoppedUnexpectedly = "The Hook job stopped unexpectedly";
// Room for a full log lane and the latest progress, and a share of the rest.
constexpr std::size_t kDrainedPerFrame = 1024;

bool light() { return theme_is_light(); }
const HookPalette& hook_colours() { return hook_palette(light()); }

// Changes only the bytes a to z. Bytes of other UTF-8 characters pass through untouched, so
// accented letters keep their case.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Falls back to the card's name when the manifest has none. The reference points into `entry`, so
// it must not outlive it.
const std::string& hook_name(const zem_export_security::ExportCard& entry) {
  return entry.manifest.name.empty() ? entry.name : entry.manifest.name;
}

// A web address as a button that opens it, anything else as muted text.
void address_button(std::string_view label, const std::optional<std::string>& url, std::string_view mark) {
  if (!url) return;
  if (is_web_address(*url)) {
    if (plain_button(label, true, *url, mark)) open_web_address(*url);
  } else {
    text_line(*url, 10.5f, hook_colours().muted, zem_gui::Family::Proportional, false);
  }
}

// A selectable toggle bound to a flag.
void toggle(std::string_view label, bool& on, std::string_view mark) {
  zem_gui::Context& gui = zem_gui::Context::current();
  ImGui::PushFont(gui.font({zem_gui::Family::Medium, 12.0f}));
  const std::string text = fmt::format("{} {}", on ? "\xE2\x96\xBE" : "\xE2\x96\xB8", label);
  // Given to the Selectable as its size, so that only the text reacts to the mouse and further
  // items can follow on the same line.
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  if (ImGui::Selectable(text.c_str(), on, 0, size)) on = !on;
  ImGui::PopFont();
  mark_last_item(mark);
}

std::string check_mark_name(std::string_view what, const hh::CheckRecord& check) {
  return fmt::format("hook_{}_{}", what, check.id);
}

// ---------------------------------------------------------------- frame update

void reload(EditorState& state, HookPanelState& panel, const zem_export_security::ExportCard& entry) {
  if (!state.project) return;
  const fs::path project = state.project->resources.root();
  // This runs on each update, and usually ends here: files are read only when the Hook or the
  // project folder has changed.
  if (panel.hook_id == entry.id && panel.project_folder && *panel.project_folder == project) return;
  // Must come before hook_id, project_folder and values are replaced, because the panel still
  // describes the previous Hook here and its pending edits would be lost.
  hh::save_hooks_settings(panel);
  panel.hook_id = entry.id;
  panel.project_folder = project;
  // Dropped first, so a Hook without a schema, or with one that fails to load, does not show the
  // previous Hook's form.
  panel.schema.reset();
  if (entry.config_schema) {
    auto text = zem::fs::read_text(*entry.config_schema);
    auto schema =
        text ? zem_hook::load_config_schema(*text) : zem::Result<zem_hook::ConfigSchema>(zem::fail(std::move(text)));
    if (schema)
      panel.schema = std::move(*schema);
    else
      zem::log::target("zem_editor::hook_host")
          ->warn("{}: {}", entry.config_schema->string(), schema.error().to_string());
  }
  panel.values = hh::load_hook_settings(project, entry.id);
  // Defaults are filled in after the stored settings are loaded, as they need both those values
  // and the schema.
  if (panel.schema)
    hh::fill_setting_defaults(panel.values, *panel.schema, state.project->config.project.title,
                              hh::read_hook_project_info(project));
  // A job can still be running while the panel reloads. Its id goes along with the request for the
  // history, so the loader can tell it from jobs that are over.
  const std::optional<std::string> live = panel.job ? std::optional(panel.job->record.id) : std::nullopt;
  panel.history = hh::load_hook_jobs(entry.id, live);
  panel.panel_error.reset();
}

// The running job's messages, at most kDrainedPerFrame of them, so that a
// Hook that floods its output never holds the frame; its final record, if it
// came. `closed` is set when the channel closed, `more` when messages wait.
std::optional<JobRecord> drain_job(hh::LiveHookJob& job, bool& closed, bool& more) {
  std::optional<JobRecord> finished;
  // Taking the dropped counts also resets them for the next frame's sum, so they are added to the
  // running totals and not assigned.
  if (job.receiver) {
    job.log_lines.add_left_out(job.receiver.take_dropped(hh::kJobLogLane));
    // Reports the channel dropped never reach this copy of the record.
    job.record.checks_left_out += job.receiver.take_dropped(hh::kJobCheckLane);
    job.record.artifacts_left_out += job.receiver.take_dropped(hh::kJobArtifactLane);
  }
  for (std::size_t taken = 0;; ++taken) {
    // With 1500 messages waiting, this frame takes 1024 and sets `more`; the next takes the other
    // 476. The limit is tested before receiving, so no message is taken and then thrown away.
    if (taken == kDrainedPerFrame) {
      more = true;
      break;
    }
    std::optional<hh::JobMessage> message;
    const zem::RecvStatus status = job.receiver.try_recv(message);
    // Closed is noted before the loop ends, so the caller can tell a job that is merely quiet from
    // one whose sender is gone.
    if (status == zem::RecvStatus::Closed) closed = true;
    if (status != zem::RecvStatus::Item) break;
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, hh::Event>) {
            hh::apply_event_to_job(job.record, job.progress, job.log_lines, m);
          } else if constexpr (std::is_same_v<M, hh::JobMessage::Status>) {
            // A plain status text carries no fraction, so the progress bar in running_view
            // disappears until an event brings one.
            job.progress = hh::ProgressLine{std::move(m.text), std::nullopt};
          } else {
            // The loop goes on after the final record, so messages queued behind it are taken as
            // well, within the frame's limit.
            finished = std::move(m.record);
          }
        },
        message->value);
  }
  return finished;
}

}  // namespace

const HookPalette& hook_palette(bool light_theme) {
  const auto of = [](bool light) {
    auto c = [light](ColourRole role) { return theme_colour(role, light); };
    return HookPalette{.muted = c(ColourRole::CaptionText),
                       .secondary = c(ColourRole::MutedText),
                       .strong = c(ColourRole::StrongText),
                       .stage = c(ColourRole::Text),
                       .green = c(ColourRole::ExportSuccess),
                       .amber = c(ColourRole::WarningText),
                       .red = c(ColourRole::ErrorText),
                       .purple = c(ColourRole::Accent),
                       .upload_outline = c(ColourRole::Border)};
  };
  // Both palettes are built on the first call and kept for the life of the program, so callers may
  // hold on to the returned reference.
  static const HookPalette kLight = of(true);
  static const HookPalette kDark = of(false);
  return light_theme ? kLight : kDark;
}

// Interrupted leaves the switch and shares the final return, which also covers a value outside the
// enum.
std::string_view job_status_label(JobStatus status) {
  switch (status) {
    case JobStatus::Running:
      return "Running";
    case JobStatus::Waiting:
      return "Waiting for you";
    case JobStatus::Succeeded:
      return "Done";
    case JobStatus::Failed:
      return "Failed";
    case JobStatus::Cancelled:
      return "Cancelled";
    case JobStatus::Interrupted:
      break;
  }
  return "Interrupted";
}

// The colour of the status pill in the history, where a running job is muted. job_mark_colour
// below serves the newest-job card and groups the statuses differently, so keep the two apart.
Rgba job_status_colour(JobStatus status, bool light_theme) {
  const HookPalette& p = hook_palette(light_theme);
  switch (status) {
    case JobStatus::Running:
    case JobStatus::Cancelled:
      return p.muted;
    case JobStatus::Waiting:
      return p.amber;
    case JobStatus::Succeeded:
      return p.green;
    case JobStatus::Failed:
    case JobStatus::Interrupted:
      break;
  }
  return p.red;
}

// Running, Failed and Interrupted share the cross. The mark is drawn on the newest-job card, which
// hook_panel shows only while the panel has no live job.
std::string_view job_status_mark(JobStatus status) {
  switch (status) {
    case JobStatus::Waiting:
      return "\xE2\x8F\xB8";
    case JobStatus::Succeeded:
      return "\xE2\x9C\x94";
    case JobStatus::Cancelled:
      return "\xE2\x96\xA0";
    case JobStatus::Running:
    case JobStatus::Failed:
    case JobStatus::Interrupted:
      break;
  }
  return "\xE2\x9C\x96";
}

Rgba job_mark_colour(JobStatus status, bool light_theme) {
  const HookPalette& p = hook_palette(light_theme);
  switch (status) {
    case JobStatus::Waiting:
      return p.amber;
    case JobStatus::Succeeded:
      return p.green;
    case JobStatus::Cancelled:
      return p.muted;
    case JobStatus::Running:
    case JobStatus::Failed:
    case JobStatus::Interrupted:
      break;
  }
  return p.red;
}

// Used both for readiness checks and for the validation notes in the settings form, so a change of
// colour here shows in both places.
Rgba check_status_colour(CheckStatus status, bool light_theme) {
  const HookPalette& p = hook_palette(light_theme);
  switch (status) {
    case CheckStatus::Ready:
      return p.green;
    case CheckStatus::NeedsAttention:
      return p.amber;
    case CheckStatus::Missing:
      return p.red;
    case CheckStatus::RequiresPlatform:
      return p.purple;
    case CheckStatus::NotApplicable:
      break;
  }
  return p.muted;
}

std::string_view hook_stage_label(HookStage stage) {
  switch (stage) {
    case HookStage::Validate:
      return "Check readiness";
    case HookStage::Package:
      return "Build & package";
    case HookStage::Preview:
      return "Preview";
    case HookStage::Upload:
      return "Upload";
    case HookStage::SignIn:
      return "Sign in";
    case HookStage::SignOut:
      break;
  }
  return "Sign out";
}

// Uses the first Validate record that has checks, which is the newest, as the history begins with
// the latest job. The result points into `history`, so it must be dropped before the history is
// reloaded.
Readiness readiness_of(std::span<const JobRecord> history) {
  Readiness out;
  for (const JobRecord& r : history) {
    // A readiness run that ended without any checks is passed over, and an earlier one that has
    // some is shown instead.
    if (r.stage != HookStage::Validate || r.checks.empty()) continue;
    out.record = &r;
    // Each check finds its group by name, so many sections cost no more.
    std::unordered_map<std::string_view, std::size_t> groups;
    for (const hh::CheckRecord& c : r.checks) {
      if (c.status == CheckStatus::Ready) ++out.ready;
      // Groups keep the order in which their sections first appear. For checks in sections A, B,
      // A, the first two add groups 0 and 1 and the third finds index 0, so A holds two checks and
      // B one.
      auto [at, added] = groups.try_emplace(c.section, out.groups.size());
      if (added) out.groups.push_back(ReadinessGroup{c.section, {}});
      out.groups[at->second].checks.push_back(&c);
    }
    break;
  }
  return out;
}

// Counts the checks of the first Validate record in the history, also when that record has none;
// it does not look further back.
std::size_t readiness_tab_count(std::span<const JobRecord> history) {
  for (const JobRecord& r : history)
    if (r.stage == HookStage::Validate) return r.checks.size();
  return 0;
}

float check_label_width(float available, bool has_field, bool has_url) {
  float width = available;
  if (has_field) width -= 48.0f;
  if (has_url) width -= 80.0f;
  // With both buttons, 300 available leaves 300 - 48 - 80 = 172. With 120 the sum is -8, and the
  // lower limit gives 40, so the label always has some room.
  return std::max(width, 40.0f);
}

// Gives the job's "out" folder only if it exists and really lies below this Hook's jobs folder; in
// all other cases the card shows no Output button.
std::optional<fs::path> job_output_folder(const JobRecord& record, std::string_view hook_id) {
  const std::optional<fs::path> jobs = hh::hook_jobs_dir(hook_id);
  if (!jobs || record.work_dir.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path out = record.work_dir / "out";
  if (!fs::is_directory(out, ec)) return std::nullopt;
  // canonical resolves symbolic links and ".." parts on both paths, so the comparison below is
  // between real locations and not between spellings.
  const fs::path real = fs::canonical(out, ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(*jobs, ec);
  if (ec) return std::nullopt;
  // Inside means below: the jobs folder itself is no job's output.
  auto r = real.begin();
  // Compares whole path components, so /a/jobs2/out does not count as inside /a/jobs, as it would
  // in a plain text prefix test. For /a/jobs/7/out the loop uses up the root and leaves `r` at
  // "7".
  for (auto it = root.begin(); it != root.end(); ++it, ++r)
    if (r == real.end() || *r != *it) return std::nullopt;
  if (r == real.end()) return std::nullopt;
  return real;
}

hh::EditorFacts editor_facts(EditorState& state, std::optional<fs::path> editor_program) {
  hh::EditorFacts facts;
  if (state.project) {
    facts.project_dir = state.project->resources.root();
    facts.project_name = state.project->config.project.title;
  }
  facts.playing = state.playing;
  // A scene that failed to load does not count as unsaved, whatever the two recorded states are.
  facts.scene_unsaved = !state.scene_load_error && state.recorded_scene != state.saved_scene;
  // Captures the editor state by reference, so the returned facts must not be used after `state`
  // is gone.
  facts.save_scene = [&state] { return save_scene(state); };
  facts.editor_program = std::move(editor_program);
  return facts;
}

// Keeps a fixed order: reload switches the panel to this Hook, then the job's messages are taken,
// then pending settings are saved. hook_panel calls it before drawing, so the rest of the frame
// shows the new state.
void update_hook_panel(zem_gui::Context& gui, EditorState& state, HookPanelState& panel,
                       const zem_export_security::ExportCard& entry, MonotonicTime now) {
  reload(state, panel, entry);

  if (panel.job) {
    bool closed = false;
    bool more = false;
    std::optional<JobRecord> finished = drain_job(*panel.job, closed, more);
    // What is left waits for the next frame, which comes at once.
    gui.request_repaint(more ? 0.0 : 0.1);
    // A final record wins over a closed channel. Only a channel that closes without one is treated
    // as a job that broke off.
    if (!finished && closed) {
      // The job thread ended without its final record: the job is over,
      // and its record says so instead of staying "running" on disk.
      JobRecord record = std::move(panel.job->record);
      record.status = JobStatus::Failed;
      record.message = std::string(kStoppedUnexpectedly);
      record.finished_at = hh::unix_seconds_now();
      // Written to disk before the history is loaded again below, so that the reloaded list
      // already holds the failed status.
      hh::write_job_record(record);
      finished = std::move(record);
    }
    if (finished) {
      // The live job goes first and the history is then read with no running id. From here on the
      // panel draws the newest-job card instead of the running view.
      panel.job.reset();
      // Shows the result of a readiness run whatever its outcome, even if the user was on another
      // tab.
      if (finished->stage == HookStage::Validate) panel.tab = HookPanelTab::Readiness;
      if (panel.hook_id) panel.history = hh::load_hook_jobs(*panel.hook_id, std::nullopt);
      if (finished->stage == HookStage::Upload && finished->status == JobStatus::Succeeded)
        set_status(state, finished->message);
    }
  }

  // Saves once more than 600 ms have passed since the last edit. With edits at 0 and 400 ms, the
  // first update after 1000 ms does it.
  if (panel.settings_changed_at && now - *panel.settings_changed_at > std::chrono::milliseconds(600))
    hh::save_hooks_settings(panel);
}

// ---------------------------------------------------------------- drawing

namespace {

void check_row(zem_gui::Context& gui, HookPanelState& panel, const hh::CheckRecord& check, std::string_view platform) {
  ImGui::PushID(check.id.c_str());
  const bool light_theme = light();
  status_pill(gui, zem_hook::check_status_label(check.status, platform),
              check_status_colour(check.status, light_theme));
  ImGui::SameLine();
  // The buttons' share is taken off before the label is drawn, so a long label is cut and does not
  // push "Fix" and "Open" out of view.
  const float width =
      check_label_width(ImGui::GetContentRegionAvail().x, check.field.has_value(), check.url.has_value());
  cut_line(gui, check.label, 12.0f, hook_colours().stage, width);
  if (check.field) {
    ImGui::SameLine();
    if (plain_button("Fix", true, std::nullopt, check_mark_name("fix", check))) {
      // The form uses focus_key to open the section, colour the label and scroll to the field. The
      // tab has already been chosen for this frame, so the form appears on the next one.
      panel.focus_key = *check.field;
      panel.tab = HookPanelTab::Settings;
    }
  }
  if (check.url) {
    ImGui::SameLine();
    address_button("Open \xE2\x86\x97", check.url, check_mark_name("open", check));
  }
  ImGui::PopID();
}

// Picks the noun by count: 1 gives "1 more check not kept" and 3 gives "3 more checks not kept".
std::string left_out_line(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} more {} not kept", count, count == 1 ? one : many);
}

// One row of the Readiness list: a section's heading, a check, or a check's
// detail.
struct ReadinessRow {
  // A heading row sets `group`, the other two kinds set `check`, and `detail` tells these apart.
  // The pointers borrow from the Readiness built in the same frame.
  const ReadinessGroup* group = nullptr;
  const hh::CheckRecord* check = nullptr;
  bool detail = false;
};

// The height every Readiness row takes: the tallest of a check row's
// button, pill and label, and a heading with the space above it.
float readiness_row_height(zem_gui::Context& gui) {
  // GetFrameHeight follows the current font, so the button's font is pushed while it is read.
  ImGui::PushFont(gui.font({zem_gui::Family::Medium, 12.0f}));
  const float button = ImGui::GetFrameHeight();
  ImGui::PopFont();
  const float pill = text_size(gui, "Ready", 10.5f).y + 4.0f;
  const float label = text_size(gui, "Ready", 12.0f).y;
  const float heading = text_size(gui, "READY", 11.5f, zem_gui::Family::SemiBold).y + 4.0f;
  return std::max({button, pill, label, heading});
}

// The rows lie one height apart, so the clipper lays out and draws only
// those in view, however many checks the record holds.
void readiness_tab(zem_gui::Context& gui, HookPanelState& panel, const zem_export_security::ExportCard& entry) {
  const Readiness readiness = readiness_of(panel.history);
  if (!readiness.record) {
    text_line("Run Check readiness to see what's ready and what's missing.", 12.0f, hook_colours().muted);
    return;
  }
  text_line(fmt::format("{} of {} ready", readiness.ready, readiness.record->checks.size()), 11.5f,
            hook_colours().secondary);
  if (const std::uint64_t gone = readiness.record->checks_left_out)
    text_line(left_out_line(gone, "check", "checks"), 10.5f, hook_colours().muted);
  // Flattens the groups into one list, since the clipper counts in rows. Two groups with three
  // checks, one of which has a detail, give 2 + 3 + 1 = 6 rows.
  std::vector<ReadinessRow> rows;
  for (const ReadinessGroup& group : readiness.groups) {
    rows.push_back({&group, nullptr, false});
    for (const hh::CheckRecord* check : group.checks) {
      rows.push_back({nullptr, check, false});
      if (!check->detail.empty()) rows.push_back({nullptr, check, true});
    }
  }
  const float height = readiness_row_height(gui);
  ImGuiListClipper clipper;
  // The clipper finds the visible rows from this height alone, so it must equal what a row really
  // advances: its own height plus ImGui's spacing after the item.
  clipper.Begin(static_cast<int>(rows.size()), height + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ReadinessRow& row = rows[static_cast<std::size_t>(i)];
      const ImVec2 top = ImGui::GetCursorPos();
      if (row.group) {
        space(4.0f);
        section_label(upper_ascii(row.group->section));
      } else if (row.detail) {
        ImGui::Indent(12.0f);
        cut_line(gui, row.check->detail, 10.5f, hook_colours().muted, ImGui::GetContentRegionAvail().x);
        ImGui::Unindent(12.0f);
      } else {
        check_row(gui, panel, *row.check, hook_name(entry));
      }
      // Goes back to the top of the row and takes exactly `height`, however tall the contents
      // were. Without this the rows would drift away from the positions the clipper reckons with.
      ImGui::SetCursorPos(top);
      ImGui::Dummy(ImVec2(0.0f, height));
    }
  }
}

void history_tab(zem_gui::Context& gui, const HookPanelState& panel) {
  if (panel.history.empty()) {
    text_line("No jobs yet.", 12.0f, hook_colours().muted);
    return;
  }
  const bool light_theme = light();
  for (const JobRecord& r : panel.history) {
    ImGui::PushID(r.id.c_str());
    status_pill(gui, job_status_label(r.status), job_status_colour(r.status, light_theme));
    ImGui::SameLine();
    text_line(hook_stage_label(r.stage), 12.0f, hook_colours().stage, zem_gui::Family::Proportional, false);
    if (r.platform_build) {
      ImGui::SameLine();
      text_line(fmt::format("Build {}", *r.platform_build), 11.0f, hook_colours().secondary,
                zem_gui::Family::Proportional, false);
    }
    if (!r.message.empty()) {
      ImGui::SameLine();
      cut_line(gui, r.message, 11.0f, hook_colours().muted, ImGui::GetContentRegionAvail().x);
    }
    ImGui::PopID();
  }
}

void tab_row(HookPanelState& panel) {
  zem_gui::Context& gui = zem_gui::Context::current();
  const std::string readiness = fmt::format("Readiness ({})", readiness_tab_count(panel.history));
  const std::pair<HookPanelTab, std::string> tabs[] = {
      {HookPanelTab::Settings, "Settings"}, {HookPanelTab::Readiness, readiness}, {HookPanelTab::History, "History"}};
  // Matched to `tabs` by index, so both arrays must keep the same order and length.
  const char* marks[] = {"hook_tab_settings", "hook_tab_readiness", "hook_tab_history"};
  ImGui::PushFont(gui.font({zem_gui::Family::Medium, 12.0f}));
  for (std::size_t i = 0; i < std::size(tabs); ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string label = tabs[i].second + "##hook_tab";
    // Measured without the "##hook_tab" suffix, which ImGui does not display, so each tab is as
    // wide as its visible text.
    const ImVec2 size = ImGui::CalcTextSize(tabs[i].second.c_str());
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(label.c_str(), panel.tab == tabs[i].first, 0, size)) panel.tab = tabs[i].first;
    ImGui::PopID();
    mark_last_item(marks[i]);
  }
  ImGui::PopFont();
}

void latest_job_card(HookPanelState& panel) {
  // Needs a history that is not empty; hook_panel tests this before it calls.
  const JobRecord& r = panel.history.front();
  const Rgba mark = job_mark_colour(r.status, light());
  zem_gui::FrameStyle style;
  style.fill = to_gui(faded(mark, 0.1f));
  style.stroke = to_gui(faded(mark, 0.6f));
  style.stroke_width = 1.0f;
  style.corners = zem_gui::Corners::all(10.0f);
  style.inner = zem_gui::Margin::all(8.0f);
  const float width = ImGui::GetContentRegionAvail().x;
  zem_gui::frame(style, [&] {
    ImGui::PushItemWidth(width - 16.0f);
    ImGui::BeginGroup();
    // An empty item as wide as the card's inside, so the frame spans the panel even when its text
    // is short. The 16 is the margin of 8 on both sides.
    ImGui::Dummy(ImVec2(std::max(width - 16.0f, 1.0f), 0.0f));
    text_line(fmt::format("{} {}: {}", job_status_mark(r.status), hook_stage_label(r.stage), r.message), 12.0f,
              hook_colours().strong);
    if (r.need) {
      text_line(r.need->message, 11.5f, hook_colours().amber);
      address_button("Open \xE2\x86\x97", r.need->url, "hook_need_open");
    }
    if (r.platform_build)
      text_line(fmt::format("Platform build ID: {}", *r.platform_build), 11.5f, hook_colours().secondary);
    if (r.artifacts_left_out)
      text_line(left_out_line(r.artifacts_left_out, "artifact", "artifacts"), 10.5f, hook_colours().muted);
    bool first = true;
    // Called just before an item that will really be drawn: the first starts a line and later ones
    // join it, so a missing link or folder leaves no gap.
    auto next = [&] {
      if (!first) ImGui::SameLine();
      first = false;
    };
    if (r.url) {
      next();
      address_button("Open on the platform \xE2\x86\x97", r.url, "hook_platform_open");
    }
    if (panel.hook_id) {
      if (const std::optional<fs::path> out = job_output_folder(r, *panel.hook_id)) {
        next();
        if (plain_button("\xF0\x9F\x93\x82 Output", true, std::nullopt, "hook_output"))
          zem_export_security::open_folder(*out);
      }
    }
    if (!r.details.empty()) {
      next();
      // details_open is shared with the "Details" toggle of the running view, so the choice
      // carries over when the job ends.
      toggle("Technical details", panel.details_open, "hook_technical_details");
    }
    if (panel.details_open && !r.details.empty()) text_line(r.details, 10.5f, hook_colours().secondary);
    ImGui::EndGroup();
    ImGui::PopItemWidth();
  });
}

void start_stage(EditorState& state, HookPanelState& panel, const zem_export_security::ExportCard& entry,
                 HookStage stage, const HookPanelOptions& options) {
  const hh::EditorFacts facts = editor_facts(state, options.editor_program);
  // The job gets its own copy of the card under shared ownership, so it does not depend on `entry`
  // staying alive after this frame.
  auto hook = std::make_shared<const zem_export_security::ExportCard>(entry);
  // Passes on the caller's services when the options hold some; otherwise run_hook_stage is called
  // without that argument.
  if (options.services)
    hh::run_hook_stage(facts, panel, std::move(hook), stage, *options.services);
  else
    hh::run_hook_stage(facts, panel, std::move(hook), stage);
}

void stage_buttons(EditorState& state, HookPanelState& panel, const zem_export_security::ExportCard& entry,
                   const HookPanelOptions& options) {
  struct Button {
    const char* label;
    std::optional<std::string_view> hover;
    HookStage stage;
    const char* mark;
  };
  std::vector<Button> buttons{
      {"Check readiness", std::nullopt, HookStage::Validate, "hook_stage_validate"},
      {"Build & package", std::nullopt, HookStage::Package, "hook_stage_package"},
      {"Preview", "Run the platform's dry run; nothing is uploaded", HookStage::Preview, "hook_stage_preview"}};
  // The sign-in buttons appear only for a Hook whose manifest declares authentication for
  // publishing.
  if (entry.manifest.capabilities.authentication.publishing) {
    buttons.push_back({"Sign in\xE2\x80\xA6", "Signs in with the platform's own tool; Zem never sees your password",
                       HookStage::SignIn, "hook_stage_sign_in"});
    buttons.push_back({"Sign out", std::nullopt, HookStage::SignOut, "hook_stage_sign_out"});
  }
  // The stage starts after the loop, so the whole row is drawn first and at most one stage is
  // started per frame.
  std::optional<HookStage> pressed;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (plain_button(buttons[i].label, true, buttons[i].hover, buttons[i].mark)) pressed = buttons[i].stage;
  }
  if (pressed) start_stage(state, panel, entry, *pressed, options);
}

void upload_box(EditorState& state, HookPanelState& panel, const zem_export_security::ExportCard& entry,
                const HookPanelOptions& options) {
  zem_gui::FrameStyle style;
  style.stroke = to_gui(hook_colours().upload_outline);
  style.stroke_width = 1.0f;
  style.corners = zem_gui::Corners::all(10.0f);
  style.inner = zem_gui::Margin::all(8.0f);
  const std::string project = state.project ? state.project->config.project.title : std::string();
  const std::string& name = hook_name(entry);
  const float width = ImGui::GetContentRegionAvail().x;
  // Set inside the frame but acted on after it, so the upload starts once the box has been drawn
  // completely.
  bool upload = false;
  zem_gui::frame(style, [&] {
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(std::max(width - 16.0f, 1.0f), 0.0f));
    zem_gui::Context& gui = zem_gui::Context::current();
    ImGui::PushFont(gui.font({zem_gui::Family::Proportional, 11.5f}));
    const std::string label =
        fmt::format("I authorize uploading this build of \xE2\x80\x9C{}\xE2\x80\x9D to {}.", project, name);
    ImGui::Checkbox(label.c_str(), &panel.authorized);
    ImGui::PopFont();
    mark_last_item("hook_authorize");
    text_line(
        "Uploads never publish or change a live branch unless your settings say so; release happens on the "
        "platform's site.",
        10.5f, hook_colours().muted);
    // Needs the tick above and no live job. hook_panel looked at panel.job before the stage
    // buttons ran, so it is tested again here in case one of them has just started a job.
    upload =
        plain_button(fmt::format("Upload to {}", name), panel.authorized && !panel.job, std::nullopt, "hook_upload");
    ImGui::EndGroup();
  });
  if (upload) start_stage(state, panel, entry, HookStage::Upload, options);
}

void running_view(zem_gui::Context& gui, HookPanelState& panel) {
  // Dereferenced without a test, so this may be called only while the panel has a live job.
  hh::LiveHookJob& job = *panel.job;
  spinner(gui, 14.0f, hook_colours().secondary);
  ImGui::SameLine();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - job.started).count();
  text_line(fmt::format("{}s", std::max<long long>(seconds, 0)), 10.5f, hook_colours().muted,
            zem_gui::Family::Proportional, false);
  ImGui::SameLine();
  // Until the job reports some text, the name of its stage stands in.
  const std::string progress = job.progress && !job.progress->text.empty()
                                   ? job.progress->text
                                   : fmt::format("{}\xE2\x80\xA6", hook_stage_label(job.record.stage));
  cut_line(gui, progress, 12.0f, hook_colours().secondary, ImGui::GetContentRegionAvail().x);
  // No bar is drawn when the job gives no fraction, so it does not look stuck at zero.
  if (job.progress && job.progress->fraction)
    ImGui::ProgressBar(std::clamp(*job.progress->fraction, 0.0f, 1.0f), ImVec2(-1.0f, 0.0f), "");
  // The flag may be absent; then the button stays enabled and pressing it does nothing.
  const bool cancelling = job.cancel && job.cancel->load();
  // Pressing this only raises the flag for the job. The view stays until update_hook_panel
  // receives a final record or finds the channel closed; meanwhile the button is disabled and
  // reads "Cancelling".
  if (plain_button(cancelling ? "Cancelling\xE2\x80\xA6" : "Cancel", !cancelling, std::nullopt, "hook_cancel") &&
      job.cancel)
    job.cancel->store(true);
  ImGui::SameLine();
  toggle("Details", panel.details_open, "hook_details");
  if (panel.details_open) {
    bounded_scroll(gui, "hook_job_log", 0.0f, 24.0f, 140.0f, [&] {
      // The log keeps a limited number of lines, and this count includes those the channel
      // dropped, which drain_job adds.
      if (const std::size_t gone = job.log_lines.left_out())
        text_line(fmt::format("{} earlier lines not shown", gone), 10.5f, hook_colours().muted);
      for (const std::string& line : job.log_lines) text_line(line, 10.5f, hook_colours().secondary);
    });
  }
}

}  // namespace

void hook_panel(zem_gui::Context& gui, EditorState& state, HookPanelState& panel, std::string_view id,
                const zem_export_security::ExportCard& entry, const HookPanelOptions& options) {
  // Runs before anything is drawn, because it can replace the schema, the values and the history
  // that the functions below hold references to.
  update_hook_panel(gui, state, panel, entry, std::chrono::steady_clock::now());

  ImGui::PushID("hook_panel");
  text_line(fmt::format("{} Hook {} \xC2\xB7 managed by the Hook Manager", hook_name(entry), entry.manifest.version),
            11.5f, hook_colours().muted);
  if (panel.panel_error) text_line(*panel.panel_error, 11.5f, hook_colours().red);
  space(4.0f);
  tab_row(panel);
  ImGui::Separator();
  bounded_scroll(gui, fmt::format("hook_panel{}", id), 0.0f, 24.0f, 320.0f, [&] {
    switch (panel.tab) {
      case HookPanelTab::Settings:
        if (panel.schema)
          hook_settings_form(gui, panel);
        else
          text_line("This Hook has no settings.", 12.0f, hook_colours().muted);
        break;
      case HookPanelTab::Readiness:
        readiness_tab(gui, panel, entry);
        break;
      case HookPanelTab::History:
        history_tab(gui, panel);
        break;
    }
  });
  ImGui::Separator();
  // Tested after the update, so a job that ended in this frame already shows its card and the
  // stage buttons. While a job runs, neither the buttons nor the upload box is drawn, which keeps
  // a second stage from being started.
  if (!panel.job) {
    if (!panel.history.empty()) latest_job_card(panel);
    space(4.0f);
    stage_buttons(state, panel, entry, options);
    space(4.0f);
    upload_box(state, panel, entry, options);
  } else {
    running_view(gui, panel);
  }
  ImGui::PopID();
}

}  // namespace zem_editor
