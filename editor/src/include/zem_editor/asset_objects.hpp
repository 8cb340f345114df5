// Objects made from project files: a model, image or sound placed as a new
// object of the open scene, and the short texts panels show for objects.
#pragma once

#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_editor/state.hpp"

namespace zem_editor {

// The name an object made from a file gets: the file name of the project
// path without its last extension (the whole name when it has no dot or
// only a leading one); `fallback` when the path has no file name or that
// text is not valid UTF-8.
std::string asset_object_name(std::string_view path, std::string_view fallback);

// Places the model at this project path (an imported .zmodel manifest or an
// OBJ file) as a new selected object named after the file, and frames it.
// The file is read and checked first; nothing is created on failure. Fails
// while playing ("Stop play mode before placing a model") and without a
// project ("No project open").
zem::Result<void> add_model_object(EditorState& state, std::string_view path);

}  // namespace zem_editor
