// The interface's actions, carried out after the frame was presented, and
// project switching.
#include "zem_editor/ui_actions.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/export_wizard.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/file_import.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_export_security/keys.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

// Joins the handlers' call operators into one overload set, so std::visit picks the handler by the
// action's type and an action type without a handler fails to compile.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Puts the folder first in the recent list; a failed write of recent.txt
// costs only the list.
void remember_project(std::vector<fs::path>& recent, const fs::path& folder) {
  if (auto listed = add_recent_project(recent, folder); !listed)
    zem::log::target("zem_editor")->warn("recording the recent project: {}", listed.error().to_string());
}

// The chooser's answer; a failed chooser is reported and counts as
// cancelled.
FileChoice ask(EditorApp& app, const FileDialogRequest& request) {
  auto chosen = app.file_dialog(request);
  if (!chosen) {
    report_error(app.state, std::move(chosen.error()));
    return {};
  }
  return std::move(*chosen);
}

void choose_wizard_parent(EditorApp& app, ShellState& shell) {
  // The wizard may have been closed before the action's turn came. It's checked again below
  // because the chooser runs in between.
  if (!shell.new_project_state) return;
  FileDialogRequest request{.title = "Choose a parent folder for the Zem project", .directory = true};
  if (!shell.new_project_state->parent_folder.empty())
    request.start_folder = fs::path(shell.new_project_state->parent_folder);
  const FileChoice chosen = ask(app, request);
  if (!chosen.empty() && shell.new_project_state) set_new_project_parent(*shell.new_project_state, chosen.front());
}

constexpr std::string_view kDraftBlocksSwitch = "Save or revert the current interface before switching projects.";

InterfaceState& interface_of(const EditorUi& ui) { return ui.feature_states.get<InterfaceState>(); }

// The order matters: an unsaved draft stops the call before anything is written, and the scene and
// scripts are saved before the new project can take their place.
zem::Result<void> create_project(EditorApp& app, const EditorUi& ui, const CreateProject& action) {
  if (interface_draft_unsaved(interface_of(ui))) return zem::fail("{}", kDraftBlocksSwitch);
  if (auto saved = save_before_leaving(app.state); !saved) return saved;
  // Kept only to be compared with the pointer after the call; the App it points to may be gone by
  // then.
  const zem_core::App* before = app.state.app.get();
  zem::Result<void> created = create_new_project(app.state, action.folder, action.request);
  // A new App means the new project is open, even when its scene failed.
  if (app.state.app.get() != before) view_created_project(app.view(), app.state, action.request.kind);
  return created;
}

// What belonged to the project just left: the interface draft (unsaved
// edits were refused before) and the preview.
void leave_project(EditorApp& app, EditorUi& ui) {
  close_interface_draft(interface_of(ui));
  interface_of(ui).collapsed_interface_paths.clear();
  discard_preview(ui, app.view_record(), app.state);
}

void create_project_action(EditorApp& app, EditorUi& ui, ShellState& shell, const CreateProject& action) {
  if (auto created = create_project(app, ui, action); !created) {
    // The text is taken before the error is moved into the report, so the wizard and the report
    // both show it.
    if (shell.new_project_state) shell.new_project_state->error = created.error().to_string();
    report_error(app.state, std::move(created.error()));
    return;
  }
  // From here on the new project is open, so state of the old one goes and the wizard closes;
  // after a failure both stay, and the user can correct the entry.
  leave_project(app, ui);
  remember_project(ui.feature_states.get<StartState>().recent_projects, action.folder);
  shell.new_project_state.reset();
  EditorContext ctx(*ui.registry, app.state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.lend_state(app.view_record());
  // When no view is shown, the central one is brought up so the new project has something to show.
  if (ctx.shown_views() == 0) show_central_view(ctx.registry(), ctx.view());
}

void switch_from_ui(EditorApp& app, EditorUi& ui, const fs::path& folder) {
  // switch_project saves the scene and scripts by itself but doesn't look at the interface draft,
  // so the draft is checked here.
  if (interface_draft_unsaved(interface_of(ui))) {
    set_status_text(app.state, kDraftBlocksSwitch);
    return;
  }
  if (app.switch_project(folder, ui.feature_states.get<StartState>().recent_projects)) leave_project(app, ui);
}

void open_project_dialog(EditorApp& app, EditorUi& ui) {
  const FileChoice chosen = ask(app, {.title = "Open a Zem project folder", .directory = true});
  if (!chosen.empty()) switch_from_ui(app, ui, chosen.front());
}

void import_files_dialog(EditorApp& app) {
  if (!app.state.project) return;
  const FileChoice chosen = ask(app, {.title = "Import files",
                                      .start_folder = app.state.project->resources.root(),
                                      .filters = import_file_filters(),
                                      .multiple = true});
  // Each file is imported on its own, so one failure is reported and the rest still go in.
  for (const fs::path& file : chosen) {
    if (auto imported = import_files(app.state, file); !imported) report_error(app.state, std::move(imported.error()));
  }
}

// Copies a key from the chosen file to the publisher key path and returns the fingerprint of its
// public half. When something already stands at that path, the import stops with an error instead
// of replacing it.
zem::Result<std::string> import_publisher_key(const fs::path& file) {
  auto text = zem::fs::read_text(file);
  if (!text) return zem::fail(std::move(text));
  auto key = sec::parse_publisher_key_file(*text);
  // The file's text holds the secret as well.
  sec::wipe(text->data(), text->size());
  // The error is looked at only after the wipe, so the text of a file that fails to parse is wiped
  // from memory as well.
  if (!key) return zem::fail(std::move(key));
  const std::optional<fs::path> destination = sec::publisher_key_path();
  if (!destination) return zem::fail("no settings folder");
  std::error_code ec;
  // A dangling link counts: the write would go where it points.
  if (fs::exists(fs::symlink_status(*destination, ec)))
    return zem::fail("A publisher key already exists at {}. Move it away (keep a backup) to import another.",
                     destination->string());
  if (auto made = sec::create_publisher_key_file(*key, *destination); !made) return zem::fail(std::move(made));
  return sec::publisher_fingerprint(key->public_key());
}

void import_publisher_key_dialog(EditorApp& app, EditorUi& ui) {
  const FileChoice chosen = ask(app, {.title = "Import a Zem publisher key"});
  if (chosen.empty()) return;
  if (auto imported = import_publisher_key(chosen.front()); imported)
    set_status(app.state, fmt::format("Imported publisher key {}", *imported));
  else
    report_error(app.state, std::move(imported.error()));
  // Both export wizards hold a note about the key, so both are refreshed, after a failed import
  // too; a cancelled chooser has returned above.
  ExportState& exports = ui.feature_states.get<ExportState>();
  refresh_publisher_fingerprint(exports.export_wizard.key_note);
  refresh_publisher_fingerprint(exports.steam_export_wizard.key_note);
}

void choose_export_folder(EditorApp& app, EditorUi& ui, const ChooseExportFolder& action) {
  ExportState& exports = ui.feature_states.get<ExportState>();
  // A reference, so the folder chosen below lands in the wizard that asked.
  ExportDialogState& wizard = action.steam ? exports.steam_export_wizard : exports.export_wizard;
  FileDialogRequest request{.title = "Export the game into\xE2\x80\xA6", .directory = true};
  // The target may not exist yet, so the chooser opens at the closest folder above it that does.
  if (auto start = nearest_existing_folder(select_export_target(wizard, app.state))) request.start_folder = *start;
  const FileChoice chosen = ask(app, request);
  if (!chosen.empty()) wizard.output_folder = chosen.front();
}

}  // namespace

// Climbs from the folder towards the root and returns the first directory that exists: for
// /games/out/win with only /games present, that is /games. A relative path such as out/win ends at
// an empty path and gives nullopt when neither part exists.
std::optional<fs::path> nearest_existing_folder(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  for (fs::path at = *folder; !at.empty(); at = at.parent_path()) {
    if (fs::is_directory(at, ec)) return at;
    // The root is its own parent; without this the loop would never end.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// Saves the scene and then each changed code tab, and stops at the first failure. What was saved
// before it stays saved, so the caller can refuse to leave and the user can try again.
zem::Result<void> save_before_leaving(EditorState& state) {
  if (auto saved = save_scene_if_changed(state); !saved) {
    return zem::fail(std::move(saved), fmt::format("Could not save {}", state.scene_path.value_or("the scene")));
  }
  for (std::size_t i = 0; i < state.code_tabs.size(); ++i) {
    if (state.code_tabs[i].text == state.code_tabs[i].saved_text) continue;
    save_script(state, i);
    // The outcome of save_script is read from the tab: a save that worked leaves the text equal to
    // saved_text.
    if (state.code_tabs[i].text != state.code_tabs[i].saved_text)
      return zem::fail("Could not save {}", state.code_tabs[i].path);
  }
  return {};
}

void apply_ui_actions(EditorApp& app, EditorUi& ui, ShellState& shell) {
  // Actions pushed while these run wait for the next frame.
  const std::vector<UiAction> actions = std::exchange(ui.actions, {});
  // Actions run in the order they were pushed. The handlers get references into this local list,
  // which stays unchanged while they push to ui.actions.
  for (const UiAction& action : actions) {
    std::visit(Overloaded{
                   [&](const ChooseWizardParentFolder&) { choose_wizard_parent(app, shell); },
                   [&](const CreateProject& a) { create_project_action(app, ui, shell, a); },
                   [&](const OpenProjectDialog&) { open_project_dialog(app, ui); },
                   [&](const ImportFilesDialog&) { import_files_dialog(app); },
                   [&](const SwitchProject& a) { switch_from_ui(app, ui, a.folder); },
                   [&](const ChooseExportFolder& a) { choose_export_folder(app, ui, a); },
                   [&](const ImportPublisherKey&) { import_publisher_key_dialog(app, ui); },
                   [&](const SaveTheme&) { save_theme_choice(theme_is_light()); },
                   [&](const CloseMainWindow&) { app.close_main_window(); },
               },
               action);
  }
}

// Returns true only when the project opened without an error. On failure the error is reported
// here, so the caller has nothing to report.
bool EditorApp::switch_project(const fs::path& folder, std::vector<fs::path>& recent) {
  // Unsaved edits of the project being left are saved first, or the switch
  // stops: opening another project would drop them.
  if (auto saved = save_before_leaving(state); !saved) {
    report_error(state, std::move(saved.error()));
    return false;
  }
  const std::uint64_t before = state.project_switches;
  zem::Result<void> opened = open_project(state, folder);
  // A new App means the project opened, even when its main scene did not.
  if (state.project_switches != before) view_opened_project(view(), state);
  if (!opened) {
    // With no project open the start page says why.
    if (!state.project)
      state.project_open_error = fmt::format("{} did not open: {}", folder.string(), opened.error().to_string());
    // Moved last: the start page's message above still reads the error.
    report_error(state, std::move(opened.error()));
    return false;
  }
  // Clears the message of an earlier failed attempt, which no longer applies.
  state.project_open_error.reset();
  remember_project(recent, folder);
  poll_background();
  return true;
}

}  // namespace zem_editor
