// The export wizard window that hosts the Export dialog (the Export and the
// Steam Export windows), the dialog's protection and publisher key rows,
// and what the popup code does with the windows: their content, their
// requests as UI actions and their close button. Main thread only.
#pragma once

#include <cstdint>

#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/hook_manager.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The result bits of export_wizard.
inline constexpr std::uint32_t kWizardChooseFolder = 1u << 0;
inline constexpr std::uint32_t kWizardImportKey = 1u << 8;
inline constexpr std::uint32_t kWizardOpenSteam = 1u << 16;

// Draws the wizard's inner window while its state is open and returns the
// requests of the frame as bits (0 while closed). Its close button closes
// it, saving the Hook settings first, unless an export runs.
std::uint32_t export_wizard(zem_gui::Context& gui, EditorState& state, ExportDialogState& wizard);

// The inner window's body: the dialog in a scroll area whose width is the
// screen's less 48 within 320..560.
void export_wizard_content(zem_gui::Context& gui, EditorState& state, ExportDialogState& wizard,
                           bool hook_manager_installed, ExportDialogFlags& flags);

// The width of the wizard's content and the largest height of its scroll
// area for a screen size.
float wizard_content_width(float screen_width);
float wizard_scroll_height(float screen_height);

// Closes the wizard as its close button does: refused while an export
// runs; otherwise the Hook settings are saved and `open` is cleared.
// Returns whether it closed.
bool close_export_wizard(ExportDialogState& wizard, const EditorState& state);

// The content of the Export and Steam Export popups (and, while no popup
// window exists, their inner windows in the main window): the wizard, then its requests
// as requests to the application or, for the Export window's Steam
// request, the Steam Export window opened in its place.
void export_window_ui(zem_gui::Context& gui, EditorState& state, ExportState& exports, AppRequests& requests,
                      bool steam);

// The Hook Manager's window sizes in logical pixels.
inline constexpr PopupSizes kHookManagerSizes{800, 580, 720, 480};

// The content of the Hook Manager's popup while it is open (in the main
// window while it has none of its own, a floating window there).
void hook_manager_popup(zem_gui::Context& gui, EditorState& state, HookManagerState& manager, bool in_own_window);

// ---- Protection and publisher key rows ----

// "Standard", "Signed", "Signed + Encrypted" for the card; a level the card
// refuses is disabled with the refusal as hover text; all are disabled
// while an export runs.
void protection_choice(const ExportCard& card, const EditorState& state, ProtectionMode& protection);

// Without a key "Generate key" and "Import key file…" (which sets
// `import_request`); with one "Show key file".
void publisher_key_buttons(KeyNote& note, EditorState& state, bool& import_request);

// "Publisher key" and the fingerprint, or "None yet".
void publisher_fingerprint_row(const KeyNote& note);

// Loads the publisher key as a protected export does and keeps its
// fingerprint, or the error's text.
void refresh_publisher_fingerprint(KeyNote& note);

}  // namespace zem_editor
