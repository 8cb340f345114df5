// The main window's two fixed strips: the header along the top (logo,
// project and scene, Save, theme, the toolbar group) and the status bar
// along the bottom (selection or scene, counts, the status group), with the
// features' header items at their places, and their small buttons.
#pragma once

#include <cstdint>
#include <string>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The content of the header strip: its row, and the header items of the
// centre slot over it (the search field while a project is open).
void header_panel(EditorContext& ctx);
// The header's row: logo, wordmark, project and scene, Save, theme toggle,
// the left slot's items, then the toolbar group from the right.
void header_row(EditorContext& ctx);
// The content of the status bar strip.
void status_bar_panel(EditorContext& ctx);
// The same two strips drawn over a context of the program's features made
// for them, lent the caller's records.
void header_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui, ShellState& shell);
void status_bar_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui, ShellState& shell);
// The status bar's row: selection or scene with its badge, entity count,
// frame rate, volume shadows, then the status group from the right.
void status_bar_row(EditorContext& ctx);
// The tooltip text of the volume-shadow statistics, one line each.
std::string shadow_stats_tooltip(const ShadowStats& stats);

// The toolbar group, drawn right to left: Play/Stop, the right slot's
// items ("+1 player", Export), "+ New", "Project", Redo, Undo.
void header_toolbar(EditorContext& ctx);
// The status group, drawn right to left: the status bar slot's items
// ordered before the key hint (Shaders), the key hint, then the others
// (the Console's new-error indicator and toggle).
void shaders_button(EditorContext& ctx);
// The history buttons, each disabled unless `available`; a click redoes or
// undoes the scene.
void redo_button(bool available, EditorState& state);
void undo_button(bool available, EditorState& state);

}  // namespace zem_editor
