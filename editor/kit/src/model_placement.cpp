/*
 * Turns the finished model imports into scene objects, reporting a placement that fails and going
 * on, and returns whether any import arrived.
 */
#include "zem_editor_kit/model_placement.hpp"

#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_model/documents.hpp"

namespace zem_editor {

bool poll_imports(EditorState& state, EditorView& view) {
  TakenImports taken = take_model_imports(state);
  for (const std::string& path : taken.places) {
    if (auto placed = add_model_object(state, view, path); !placed) report_error(state, std::move(placed.error()));
  }
  return taken.arrived;
}

}  // namespace zem_editor
