// The interface editor in the main window: opening and closing the draft,
// the guards that keep its unsaved edits, the canvas and Source view of the
// central view with its toolbar, the draft drawn over a running game, and
// the INTERFACE tree and INTERFACE PROPERTIES panels of the docks.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_xui/doc.hpp"

namespace zem_editor {

// The interface editor's own record: the draft being edited and what its
// tree shows.
struct InterfaceState {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::InterfaceState";

  std::optional<InterfaceDraft> interface_draft;    // the interface being edited, if any
  std::set<std::string> collapsed_interface_paths;  // element paths whose children the tree hides
  // The sprite textures of closed drafts, given back to the GUI by the
  // next frame (the last one may still draw them).
  std::vector<ImTextureID> dropped_textures;
};

// ---- Opening and closing ----

// Opens an interface file as the draft, or shows the open one again; a
// dirty draft of another file is kept and the status line says so. The
// other documents of the central view (the Preview) leave it, and the
// central view shows, since the canvas takes it.
void open_interface_asset(EditorContext& ctx, const std::string& path);
// Drops the draft, edits included; its sprite textures go back to the GUI
// with the next frame.
void close_interface_draft(InterfaceState& interface);
// Replaces the open draft by a new one (a document just created), after
// checking again that the open one has no unsaved edits; false (with the
// status line set) when it has.
bool replace_interface_draft(EditorContext& ctx, InterfaceDraft draft);
// Whether the draft, if any, has unsaved edits.
bool interface_draft_unsaved(const InterfaceState& interface);
// Gives the closed drafts' sprite textures back to the GUI.
void free_dropped_interface_textures(zem_gui::Context& gui, InterfaceState& interface);

// ---- The asset dialogs' steps ----

// New scenes and interfaces wait for a draft with unsaved edits: true (the
// status line says so) when the draft refuses them.
bool refuse_new_asset_for_interface_draft(EditorState& state, const InterfaceState& interface);
// A New Interface just written at `path` opens as the draft, checking the
// open draft again first (it may have gained edits since the dialog
// opened). False, reported, when it did not open.
bool open_created_interface(EditorContext& ctx, const std::string& path);
// The rename dialog's refusal: the draft of this very file has unsaved
// edits.
bool interface_draft_blocks_rename(const InterfaceState& interface, std::string_view path);
// After a rename: a draft of the old path follows the file to the new one.
void interface_file_renamed(InterfaceState& interface, std::string_view old_path, const std::string& new_path);
// After a delete: a draft of that file is dropped, unsaved edits included.
void interface_file_deleted(InterfaceState& interface, std::string_view path);

// Before the main window closes: a dirty draft is saved. False when the
// save failed (reported, and the status line asks to fix or revert it):
// the window then stays open.
bool save_interface_draft_before_closing(EditorState& state, InterfaceState& interface);
// The view tabs leaving the interface editor: a clean draft closes; a
// dirty one stays (false, with the status line set).
bool leave_interface_draft(EditorState& state, InterfaceState& interface);

// ---- The central view ----

// The canvas host: frame, header with the toolbar and the error line, then
// the source text or the canvas on its grid.
void interface_canvas_view(zem_gui::Context& gui, EditorState& state, InterfaceState& interface, const ImRect& view);
// Canvas, Source, Live Preview, Undo, Redo and Revert, laid out from the
// right edge of the current row.
void interface_canvas_toolbar(InterfaceDraft& draft);
// The draft's source in a multi-line field no taller than `height`; true
// when the text changed this frame.
bool interface_source_editor(zem_gui::Context& gui, InterfaceDraft& draft, float height);
// A running game's view: the draft's elements over it, inset by 24, with
// presses running the buttons' scripts.
void draw_interface_over_game(zem_gui::Context& gui, EditorState& state, InterfaceDraft& draft, ImDrawList* list,
                              const ImRect& view);
// One pass of the draft's document into `content` on `list`.
void draw_interface_document(zem_gui::Context& gui, EditorState& state, InterfaceDraft& draft, ImDrawList* list,
                             const ImRect& content, const std::string& root_path);

// ---- The docks ----

// INTERFACE PROPERTIES: the file, Canvas / Source / Save, and the selected
// element's sprite, text, size, position, colours, opacity, rounding and
// class.
void interface_properties_panel(zem_gui::Context& gui, EditorState& state, InterfaceState& interface);
// INTERFACE: the element palette, "Remove selected" and the element tree,
// filtered by the project search text.
void interface_hierarchy_panel(zem_gui::Context& gui, InterfaceState& interface, std::string_view search_text);
// Adds an element of a palette kind ("panel", "row", "label", "button",
// "image") to the selected container, or beside the selected element.
void add_palette_element(InterfaceState& interface, std::string_view element_name);
// Whether the element or a descendant matches the filter words; every
// matching path and its ancestors' paths go into `matched`.
bool xui_node_matches_filter(const zem_xui::Element& element, std::string_view filter, const std::string& path,
                             std::set<std::string>& matched);

}  // namespace zem_editor
