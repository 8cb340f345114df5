// The main window's two fixed strips: the header along the top (logo,
// project and scene, Save, theme, the toolbar group) and the status bar
// along the bottom (selection or scene, counts, the status group), and the
// small buttons they and the shortcuts window share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The content of the header strip: its row, and the search field centred
// over it while a project is open.
void header_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The header's row: logo, wordmark, project and scene, Save, theme toggle,
// then the toolbar group from the right.
void header_row(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The content of the status bar strip.
void status_bar_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The status bar's row: selection or scene with its badge, entity count,
// frame rate, volume shadows, then the status group from the right.
void status_bar_row(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The tooltip text of the volume-shadow statistics, one line each.
std::string shadow_stats_tooltip(const ShadowStats& stats);

// The toolbar group, drawn right to left: Play/Stop, "+1 player", Export,
// "+ New", "Project", Redo, Undo.
void header_toolbar(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The status group, drawn right to left: Shaders, key hint, new-error
// indicator and Console toggle.
void shaders_button(zem_gui::Context& context, EditorState& state, EditorUi& ui);
// The history buttons, each disabled unless `available`; a click redoes or
// undoes the scene.
void redo_button(bool available, EditorState& state);
void undo_button(bool available, EditorState& state);
// The closing button of the shortcuts window.
void shortcuts_got_it(bool& open);

// Whether the installed Circuits let players join each other ("+1 player").
bool offers_extra_player(const std::vector<zem_circuit::Manifest>& circuits);
// Whether the shader Circuit's own editor can be opened ("Shaders").
bool offers_shaders_editor(const std::vector<zem_circuit::Manifest>& circuits);
// Starts the player next to `executable` on the open project and sets the
// status line to what happened.
void start_extra_player(EditorState& state, const std::optional<std::filesystem::path>& executable);
// Starts `executable` as the host of the shader Circuit's editor for the
// open project; a thread of its own reaps it when it ends.
zem::Result<void> start_shaders_editor(const EditorState& state, const std::optional<std::filesystem::path>& executable,
                                       bool light_theme, const std::optional<std::filesystem::path>& settings_folder);
// The new-error indicator's hover text: "1 new error in the console", ...
std::string new_errors_text(std::uint64_t count);

}  // namespace zem_editor
