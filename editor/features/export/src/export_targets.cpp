// Where an export goes, the per-platform states from the Hook registry, the
// two ways the Export windows open, and the start of an export.
#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_progress.hpp"
#include "zem_editor_export/export_wizard.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_export_security/keys.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

namespace {

// Gives an empty path when the lookup fails, where find_player_for_export gives an error, so the
// panel can still open and list its platforms.
fs::path editor_folder_of(const std::optional<fs::path>& program) {
  std::error_code ec;
  const fs::path exe = program ? *program : fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

}  // namespace

// Dialog ids go through this before a registry lookup: "html5" is looked up as "web", while
// "linux" passes unchanged. An unchanged id is returned as a view of the caller's text, so the
// result must not outlive it.
std::string_view platform_alias(std::string_view id) {
  if (id == "macos") return "mac";
  if (id == "html5") return "web";
  return id;
}

// Registry entries that aren't an ExportCard are skipped, and the first card with this exact id
// wins. Aliases aren't resolved here, so callers pass the id through platform_alias first.
std::optional<ExportCard> registry_card_of(std::string_view id) {
  for (sec::RegistryEntry& entry : sec::hook_registry())
    if (auto* card = std::get_if<ExportCard>(&entry); card && card->id == id) return std::move(*card);
  return std::nullopt;
}

// The pointer leads into dialog.platform_states and goes stale when open_hook_panel replaces that
// list. Null means that no state is stored under this exact id.
const PlatformState* platform_state_of(const ExportDialogState& dialog, std::string_view id) {
  for (const auto& [platform, state] : dialog.platform_states)
    if (platform == id) return &state;
  return nullptr;
}

bool state_can_export(const PlatformState* state) {
  if (!state) return false;
  return std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // A ReadyHook counts only with protocol 0; with protocol 1 the answer is false. The branch
        // is resolved at compile time because the other alternatives need not have an exporter.
        if constexpr (std::is_same_v<S, PlatformState::ReadyHook>) return s.exporter.protocol == 0;
        return std::is_same_v<S, PlatformState::Ready> || std::is_same_v<S, PlatformState::BuildsPlayer>;
      },
      state->value);
}

// A folder chosen by the user is used as it is; otherwise the platform's id is appended to the
// default folder, so "macos" ends in "mac". No selection, an unknown platform or no open project
// gives nullopt.
std::optional<fs::path> select_export_target(const ExportDialogState& dialog, const EditorState& state) {
  if (!dialog.selected) return std::nullopt;
  const std::optional<ExportCard> card = registry_card_of(platform_alias(*dialog.selected));
  if (!card || !state.project) return std::nullopt;
  if (dialog.output_folder) return dialog.output_folder;
  return sec::default_export_dir(state.project->config.project.title) / card->id;
}

// Reloads the registry before reading it, then builds the new list aside and replaces the old one
// whole. It doesn't set dialog.open, so it also serves to refresh the states after an export has
// finished.
void open_hook_panel(ExportDialogState& dialog, const EditorState& state) {
  sec::reload_hook_registry();
  const fs::path editor_folder = editor_folder_of(dialog.editor_program);
  const std::optional<fs::path> project =
      state.project ? std::optional<fs::path>(state.project->resources.root()) : std::nullopt;
  std::vector<std::pair<std::string, PlatformState>> states;
  for (const sec::RegistryEntry& entry : sec::hook_registry())
    if (const auto* card = std::get_if<ExportCard>(&entry))
      states.emplace_back(card->id, sec::find_player(*card, editor_folder, project));
  dialog.platform_states = std::move(states);
}

void open_steam_hook_panel(ExportDialogState& dialog, EditorState& state) {
  if (!state.project) {
    set_status_text(state, kNoProject);
    return;
  }
  dialog.open = true;
  dialog.steam_mode = true;
  dialog.selected = "steam";
  open_hook_panel(dialog, state);
  refresh_publisher_fingerprint(dialog.key_note);
  // last_export is shared by both export windows, so an earlier result is dropped when either of
  // them opens.
  state.last_export.reset();
}

void open_linux_hook_panel(ExportDialogState& dialog, EditorState& state) {
  if (!state.project) {
    set_status_text(state, kNoProject);
    return;
  }
  dialog.open = true;
  open_hook_panel(dialog, state);
  refresh_publisher_fingerprint(dialog.key_note);
  // An earlier selection is kept and "linux" is only the fallback, while the Steam window sets its
  // selection on each opening.
  if (!dialog.selected || dialog.selected->empty()) dialog.selected = "linux";
  state.last_export.reset();
}

// Runs the checks in order and starts the worker last, so a refusal leaves running_export
// untouched. A missing folder or card returns false without a message; the other failures are
// reported to the user.
bool start_dialog_export(ExportDialogState& dialog, EditorState& state) {
  const std::optional<fs::path> folder = select_export_target(dialog, state);
  if (!folder) return false;
  auto refuse = [&](std::string text) {
    report_error(state, zem::Error(std::move(text)));
    return false;
  };
  if (state.running_export) return refuse("An export is already in progress");
  const std::optional<ExportCard> card = registry_card_of(platform_alias(*dialog.selected));
  if (!card) return false;
  if (auto refusal = sec::protection_refusal(*card, dialog.protection)) return refuse(std::move(*refusal));
  if (dialog.protection != ProtectionMode::Standard) {
    // Only proves that a usable key exists; the key's bytes are wiped as it
    // goes out of scope.
    if (auto key = sec::export_publisher_key(std::nullopt); !key) {
      report_error(state, std::move(key.error()));
      return false;
    }
  }
  // The request names the project by its folder, so scene edits held only in memory must be on
  // disk before the worker starts.
  if (auto saved = save_scene_if_changed(state); !saved) {
    report_error(state, std::move(saved.error()));
    return false;
  }
  auto request = find_player_for_export(state, *card, *folder, dialog.editor_program);
  if (!request) {
    report_error(state, std::move(request.error()));
    return false;
  }
  // These two states carry a text for the user instead of something to export with, so they end
  // here, before a thread is started.
  if (const auto* needs = std::get_if<PlatformState::NeedsPlayer>(&request->player.value))
    return refuse(needs->message);
  if (const auto* guide = std::get_if<PlatformState::Guide>(&request->player.value)) return refuse(guide->text);
  // find_player_for_export fills in Standard, so the dialog's choice has to be set afterwards.
  request->protection = dialog.protection;

  auto [sender, receiver] = zem::make_channel<zem::Result<fs::path>>();
  try {
    // The worker owns the request and the sender and touches no editor state; its result reaches
    // the editor through the channel that poll_export reads.
    std::thread worker([request = std::move(*request), sender = std::move(sender)]() mutable {
      sender.send(sec::export_game(request));
    });
    ::pthread_setname_np(worker.native_handle(), "zem-export");
    worker.detach();
  } catch (const std::system_error& e) {
    // running_export isn't set yet at this point, so a failed start doesn't block the next
    // attempt.
    return refuse(fmt::format("Couldn't start the export: {}", e.code().message()));
  }
  state.running_export = RunningExport{std::move(receiver), *card};
  state.last_export.reset();
  return true;
}

}  // namespace zem_editor
