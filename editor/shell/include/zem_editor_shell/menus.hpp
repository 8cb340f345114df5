// The main window's menus as the features' rows make them: the entries and
// run-time sources that name a menu by its path, drawn in their order, with
// a submenu for each deeper path. An entry that acts closes its menu.
#pragma once

#include <string_view>

#include "zem_editor_kit/context.hpp"

namespace zem_editor {

// Draws the entries and sources of `menu` ("Project", "New/Object") into
// the open menu or popup, for one frame.
void menu_items(EditorContext& ctx, std::string_view menu);

}  // namespace zem_editor
