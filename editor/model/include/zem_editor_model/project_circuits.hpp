// The installed Circuits of the open project as the main window reads them
// every frame: a per-thread cache of their manifests in dependency order,
// read again only when circuits.lock changes.
#pragma once

#include <vector>

#include "zem_circuit/manifest.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// The manifests of the open project's enabled, intact Circuits in
// dependency order; empty without a project or when circuits.lock cannot
// be read (that failure is logged once per change of the file). The files
// are read again only when the project folder, or the modification time or
// size of circuits.lock, differ from the last call on this thread, so a
// frame in which nothing changed reads nothing but the lock's metadata. The
// list stays valid until the next call on the same thread.
const std::vector<zem_circuit::Manifest>& load_project_circuits(const EditorState& state);

}  // namespace zem_editor
