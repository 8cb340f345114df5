// The Preview's record and the ways into and out of the documents of
// project files, for code that holds the shared record rather than a
// context: each goes through a context of the editor's registry that is
// lent the record and the view.
#pragma once

#include <string_view>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_editor_previews/preview_document.hpp"

namespace zem_editor {

// The Previews feature's record held by the shared record.
inline PreviewState& previews_of(EditorUi& ui) { return ui.feature_states.get<PreviewState>(); }

// Opens a project file through the context's opener: the Preview shows it
// in the central view, which shows, and a diagram file shows in the Diagram
// View over it.
bool open_path(EditorUi& ui, ViewRecord& view, EditorState& state, std::string_view path);
// The Preview's own ways out (close_preview, discard_preview over a
// context).
void close_preview(EditorState& state, EditorUi& ui, ViewRecord& view);
void discard_preview(EditorUi& ui, ViewRecord& view, EditorState& state);

}  // namespace zem_editor
