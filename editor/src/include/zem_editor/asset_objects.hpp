// Objects made from project files: a model, image or sound placed as a new
// object of the open scene, and the short texts panels show for objects.
#pragma once

#include <string_view>

#include "zem_base/error.hpp"
#include "zem_editor/state.hpp"

namespace zem_editor {

// Places the model at this project path (an imported .zmodel manifest or an
// OBJ file) as a new selected object named after the file, and frames it.
// The file is read and checked first; nothing is created on failure. Fails
// while playing ("Stop play mode before placing a model") and without a
// project ("No project open").
zem::Result<void> add_model_object(EditorState& state, std::string_view path);

}  // namespace zem_editor
