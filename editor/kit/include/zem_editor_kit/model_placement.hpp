// The placement of finished model imports into the scene they were asked
// for, framed in the Scene View.
#pragma once

#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/model_placement.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Takes every finished import (once per frame) as take_model_imports does,
// and places each model it lists with add_model_object. True when any
// result arrived.
bool poll_imports(EditorState& state, EditorView& view);

}  // namespace zem_editor
