// The popup windows' side of the interface, drawn from the registry's popup
// rows (each open exactly while its row says so). Main thread only.
#pragma once

#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// Builds one popup's content for one frame, while it is open, into the
// current window of the context's GUI (a popup window's own, or the main
// window's while no popup window exists).
void popup_window_ui(EditorContext& ctx, const PopupSpec& popup);

// A popup window's content as its own window shows it: the dialogs as a
// box over a translucent black backdrop (the window itself is
// transparent), the other popups over the window fill.
void popup_window_contents(EditorContext& ctx, const PopupSpec& popup);

}  // namespace zem_editor
