// The contents of the main window's dock: the tabs, the central view with
// its tab strip and the status notice's body. Each draws for one frame
// inside the area it is given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// A tab-like label: framed while selected, otherwise only while hovered;
// true when clicked while enabled.
bool selectable_tab(const char* label, bool selected, std::string_view mark, bool enabled = true);
// The centre of the dock: the tab strip, then the document in front or,
// with none, the view panel's own contents.
void central_view_contents(EditorContext& ctx, const PanelSpec& view);
// The tab strip: "Game View" and "Scene View" (leaving the open
// documents), a tab for each document that has an opener, the title of
// the one in front without one, and the view panel's own items.
void view_tab_strip(EditorContext& ctx, const PanelSpec& view);
// The status notice's body: the text at 13 pt, wrapped at 600 px.
void status_toast_text(std::string_view text);

// ---- Small widgets other panels and windows place ----

// The shortcuts window's rows: each editor action's label and its binding
// text, in the action table's order.
std::vector<std::pair<std::string, std::string>> shortcut_grid_rows(const Controls& controls);
// The two-column grid of those rows.
void shortcut_grid(const Controls& controls);

}  // namespace zem_editor
