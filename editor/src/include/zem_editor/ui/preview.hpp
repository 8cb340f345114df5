// The ways into and out of the Preview document that also reach the
// Diagram view (a previewed diagram file shows there) and the central view.
#pragma once

#include <string>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_previews/preview.hpp"

namespace zem_editor {

// The Previews feature's record held by the shared record.
inline PreviewState& previews_of(EditorUi& ui) { return ui.feature_states.get<PreviewState>(); }

// Opens the preview of a project path (a .zdiagram opens in the Diagram
// view instead) in the central view, which shows; the content is built on
// the worker "zem-asset-preview".
void open_preview(EditorUi& ui, ViewRecord& view, EditorState& state, const std::string& path);
// Leaves the Preview: the preview is dropped (its sound stops), the Diagram
// panel's visibility comes back as it was, and the central view shows; the
// last previewed path stays for the tab to reopen.
void close_preview(EditorState& state, EditorUi& ui, ViewRecord& view);
// Drops the preview on a project switch: the last path and the search go
// too, and the central view shows.
void discard_preview(EditorUi& ui, ViewRecord& view, EditorState& state);

}  // namespace zem_editor
