/*
 * Places a model file as an object at the view's place and then frames the selection; a failed
 * placement returns its error before the camera is touched.
 */
#include "zem_editor_kit/asset_objects.hpp"

#include "zem_editor_model/model_placement.hpp"
#include "zem_editor_model/objects.hpp"

namespace zem_editor {

zem::Result<void> add_model_object(EditorState& state, EditorView& view, std::string_view path) {
  auto placed = place_model_object(state, path, view_place(view));
  if (!placed) return zem::fail(std::move(placed.error()));
  frame_selection(view, state);
  return {};
}

}  // namespace zem_editor
