// The Export dialog and its targets: where the user picks a platform, sees
// whether the editor can build for it, chooses the output folder and the
// protection, and starts an export on the thread "zem-export". It is the
// body of the Export and Steam Export windows; for a platform served by an
// installed Hook that speaks the job protocol it shows that Hook's panel
// instead of its own form. Immediate mode, on the interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zem_editor_export/hooks.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_export_security/export.hpp"
#include "zem_export_security/protection.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

using zem_export_security::ExportCard;
using zem_export_security::PlatformState;
using zem_export_security::ProtectionMode;

// The publisher key as the dialog knows it: not loaded yet, its
// fingerprint, or why it cannot be loaded.
struct KeyFingerprint {
  std::string text;
  friend bool operator==(const KeyFingerprint&, const KeyFingerprint&) = default;
};
struct KeyError {
  std::string text;
  friend bool operator==(const KeyError&, const KeyError&) = default;
};
using KeyNote = std::variant<std::monostate, KeyFingerprint, KeyError>;

// One Export window's state (the Export and the Steam Export window each
// own one).
struct ExportDialogState {
  KeyNote key_note;
  HookPanelState hook_panel_state;
  // One entry per registry card, in registry order; rebuilt only by
  // open_hook_panel.
  std::vector<std::pair<std::string, PlatformState>> platform_states;
  std::optional<std::filesystem::path> output_folder;  // none: the default folder
  std::optional<std::string> selected;                 // may hold "macos" and "html5"
  bool open = false;
  bool steam_mode = false;
  ProtectionMode protection = ProtectionMode::Standard;
  // The editor program whose folder holds the players; none: the running
  // program.
  std::optional<std::filesystem::path> editor_program;
};

// What the dialog asks its host to do after the frame.
struct ExportDialogFlags {
  bool choose_output_folder = false;
  bool import_publisher_key = false;
  bool open_steam_window = false;
};

// The dialog's colours in one theme.
struct ExportPalette {
  Rgba title, strong_body, body, muted, accent, success, warning, error;
};
const ExportPalette& export_palette(bool light);

// The label of a platform's state in the grid and the header, and its
// colour (no state: "Guide").
std::string_view platform_state_label(const PlatformState* state);
Rgba platform_state_colour(const PlatformState* state, bool light);

// "macos" read as "mac", "html5" as "web"; other ids unchanged.
std::string_view platform_alias(std::string_view id);

// The first registry card with this id (load errors never count).
std::optional<ExportCard> registry_card_of(std::string_view id);

// The first state listed for this id, if any.
const PlatformState* platform_state_of(const ExportDialogState& dialog, std::string_view id);

// Whether an export for this state can start from the dialog's form.
bool state_can_export(const PlatformState* state);

// The output folder of the selected platform: the one chosen, else the
// default folder of the project's title and the card's id; none without a
// selection, without a card of that id, or without an open project.
std::optional<std::filesystem::path> select_export_target(const ExportDialogState& dialog, const EditorState& state);

// Reloads the Hook registry and rebuilds the per-platform states from it
// for the open project.
void open_hook_panel(ExportDialogState& dialog, const EditorState& state);

// Open the window as the Steam Export window ("steam" selected), or as the
// Export window ("linux" selected when nothing is); without an open project
// only the status line changes.
void open_steam_hook_panel(ExportDialogState& dialog, EditorState& state);
void open_linux_hook_panel(ExportDialogState& dialog, EditorState& state);

// Starts the export of the selected platform, as "Export for {}" does; each
// refusal is reported once through report_error and starts nothing.
// Returns whether an export started.
bool start_dialog_export(ExportDialogState& dialog, EditorState& state);

// Draws one frame of the dialog. `title` is the game's title;
// `hook_manager_installed` whether the open project has the Hook Manager
// Circuit.
void export_dialog(zem_gui::Context& gui, ExportDialogState& dialog, std::string_view title, EditorState& state,
                   bool hook_manager_installed, ExportDialogFlags& flags);

}  // namespace zem_editor
