// The Preview document: its row in the centre's documents, and the ways out
// of it that the editor's other parts take. A project file opens through
// the context's opener (EditorContext::open_path), which gives the Preview
// every file: a diagram file shows in the Diagram View over it.
#pragma once

#include <span>

#include "zem_editor_kit/rows.hpp"

namespace zem_editor {

class EditorContext;

// The Preview's row: its tab reopens the last previewed file while it
// still exists (otherwise it opens empty); in front it hides the 3D view.
std::span<const DocumentSpec> preview_documents();

// Leaves the Preview, and the documents that show its file with it: the
// preview is dropped (its sound stops) and the central view shows; the
// last previewed path stays for the tab to reopen.
void close_preview(EditorContext& ctx);
// Drops the preview on a project switch: the last path and the search go
// too, and the central view shows.
void discard_preview(EditorContext& ctx);

}  // namespace zem_editor
