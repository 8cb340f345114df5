// Model files imported into the open project, and the placement of a
// finished import as a new object of the scene it was asked for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Starts importing a model file into the open project on the import worker
// (started on first use); with `place`, the finished model is placed into
// the scene open now. Fails without a project ("Open a project before
// importing a model"), for a file without a model extension, or when the
// job cannot be sent. Sets the status "Importing {}…".
zem::Result<void> import_model_file(EditorState& state, const std::filesystem::path& path, bool place);

// Places the model at this project path (an imported .zmodel manifest or an
// OBJ file) as a new selected object named after the file, where `place`
// stands. The file is read and checked first; nothing is created on
// failure. Fails while playing ("Stop play mode before placing a model")
// and without a project ("No project open").
zem::Result<zem_ecs::Entity> place_model_object(EditorState& state, std::string_view path, const ViewPlace& place);

// What the finished imports of one poll asked for.
struct TakenImports {
  bool arrived = false;             // any result came, whatever it held
  std::vector<std::string> places;  // models to place now, in arrival order
};

// Takes every finished import: errors are reported; a model for the open
// project refreshes the file list and, when asked and the scene it was
// meant for is still open and the game is not playing, is listed to be
// placed. Results for another project are dropped.
TakenImports take_model_imports(EditorState& state);

}  // namespace zem_editor
