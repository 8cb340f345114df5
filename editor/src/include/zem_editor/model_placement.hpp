// Model files imported into the open project from the interface, and the
// placement of finished imports into the scene they were asked for.
#pragma once

#include <filesystem>

#include "zem_base/error.hpp"
#include "zem_editor/view.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Starts importing a model file into the open project on the import worker
// (started on first use); with `place`, the finished model is placed into
// the scene open now. Fails without a project ("Open a project before
// importing a model"), for a file without a model extension, or when the
// job cannot be sent. Sets the status "Importing {}…".
zem::Result<void> import_model_file(EditorState& state, const std::filesystem::path& path, bool place);

// Takes every finished import (once per frame): errors are reported; a
// model for the open project refreshes the file list and, when asked and
// the scene it was meant for is still open and the game is not playing, is
// placed with add_model_object. Results for another project are dropped.
// True when any result arrived.
bool poll_imports(EditorState& state, EditorView& view);

}  // namespace zem_editor
