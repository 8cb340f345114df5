// The popup windows' side of the interface, drawn from the registry's popup
// rows (each open exactly while its row says so), and the openers of the
// asset dialogs. Main thread only.
#pragma once

#include <string_view>

#include "zem_editor/ui/editor_ui.hpp"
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

// Opens the New scene dialog that saves what the World holds, for an open
// scene whose file could not be loaded; with `close_after` the editor
// closes once the objects are saved or let go.
void open_keep_objects_modal(EditorState& state, EditorUi& ui, bool close_after);
// What closing asks first: while objects added to a scene that could not be
// loaded are not saved, the dialog above opens and the editor stays.
bool keep_unsaved_objects_before_closing(EditorState& state, EditorUi& ui);
// The Save command: the open scene, or the dialog above when the scene's
// file could not be loaded.
void save_scene_command(EditorState& state, EditorUi& ui);

// The rename dialog's starting name for a project path: the last component
// without its last extension (a name whose only "." is its first character
// is kept whole; no file name gives "").
std::string rename_stem(std::string_view path);

// Opens the rename dialog for a project file, its name field holding the
// stem, focused; replaces a rename already open and leaves its error.
void open_rename_modal(EditorUi& ui, std::string_view path);

}  // namespace zem_editor
