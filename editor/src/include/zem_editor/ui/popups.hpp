// The popup windows' side of the interface: which kinds are open (each kind
// is open exactly while its state in EditorUi says so), what each window
// shows, what its close button clears, the two openers of the asset
// dialogs, and the look those dialogs share: a box centred over a dimmed
// backdrop, dismissed by Escape or a click beside it. Main thread only.
#pragma once

#include <cfloat>
#include <string_view>
#include <vector>

#include "zem_editor/popup_kind.hpp"
#include "zem_editor/state.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

// The kinds whose state is open, in ascending value, each once.
std::vector<PopupKind> open_popup_kinds(const EditorUi& ui);

// Builds one kind's content for one frame into the current window of
// `gui` (a popup window's own context, or the main window's while no popup
// window exists).
void popup_window_ui(zem_gui::Context& gui, EditorState& state, EditorUi& ui, PopupKind kind);

// A popup window's content as its own window shows it: the dialogs as a
// box over a translucent black backdrop (the window itself is
// transparent), the other kinds over the window fill.
void popup_window_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui, PopupKind kind);

// Clears the kind's state after its window was closed by the window
// system; the dialogs' errors stay. The export windows stay open while an
// export runs.
void close_popup(PopupKind kind, EditorState& state, EditorUi& ui);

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

// A popup's content: in a popup window of its own it fills that window;
// while no popup window exists (`popup_windows_open` clear) a floating
// window of the kind's default size inside the main window holds it, whose
// close button clears `open`.
template <typename F>
void popup_content(const EditorUi& ui, const char* title, PopupKind kind, bool& open, F&& content) {
  if (ui.popup_windows_open) {
    content();
    return;
  }
  const std::size_t i = popup_index(kind);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(
      ImVec2(static_cast<float>(kPopupDefaultWidth[i]), static_cast<float>(kPopupDefaultHeight[i])),
      ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(
      ImVec2(static_cast<float>(kPopupMinWidth[i]), static_cast<float>(kPopupMinHeight[i])), ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) content();
  ImGui::End();
}

}  // namespace zem_editor
