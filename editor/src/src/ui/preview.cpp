#include "zem_editor/ui/preview.hpp"

#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

namespace {

// The steps the three ways out of a preview share.
void drop_current_preview(EditorUi& ui, EditorState& state) {
  drop_preview(previews_of(ui), state);
  close_diagram_document(ui.feature_states.get<DiagramState>(), state);
}

}  // namespace

void open_preview(EditorUi& ui, ViewRecord& view, EditorState& state, const std::string& path) {
  drop_current_preview(ui, state);
  show_central_view(view);
  start_preview(previews_of(ui), state, path);
  if (lowercase_extension(path) == "zdiagram")
    open_diagram_document(ui.feature_states.get<DiagramState>(), state, path);
}

void close_preview(EditorState& state, EditorUi& ui, ViewRecord& view) {
  drop_current_preview(ui, state);
  show_central_view(view);
}

void discard_preview(EditorUi& ui, ViewRecord& view, EditorState& state) {
  drop_current_preview(ui, state);
  show_central_view(view);
  previews_of(ui).preview_path.reset();
  ui.feature_states.get<SearchRecord>().text.clear();
}

}  // namespace zem_editor
