// The contents of the main window's docks: the left dock with its Objects
// and Assets tabs, the right dock, the central view with its tab strip and
// the status notice's body. Each draws for one frame inside the area it is
// given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The left dock: the two tabs when both are enabled, then one panel.
void left_panel_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui);
// The tabs "Objects" and "Assets"; an asset dragged over Objects selects it.
void left_panel_tabs(zem_gui::Context& gui, EditorUi& ui);
// The right dock: the Inspector.
void right_panel_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui);
// The view tab strip and the central view's body in one of its states.
void central_view_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui);
// The tab strip: "Game View", "Scene View", "Preview" and the title.
void view_tab_strip(zem_gui::Context& gui, EditorState& state, EditorUi& ui);
// Leaves the Preview: the preview is dropped (its sound stops), the Diagram
// panel's visibility comes back as it was, and the central view shows; the
// last previewed path stays for the tab to reopen.
void close_preview(EditorState& state, EditorUi& ui);
// The status notice's body: the text at 13 pt, wrapped at 600 px.
void status_toast_text(std::string_view text);

// ---- Small widgets other panels and windows place ----

// The shortcuts window's rows: each editor action's label and its binding
// text, in the action table's order.
std::vector<std::pair<std::string, std::string>> shortcut_grid_rows(const Controls& controls);
// The two-column grid of those rows.
void shortcut_grid(const Controls& controls);

}  // namespace zem_editor
