// The Diagram feature: the Diagram panel under the central view, the Diagram
// View of a previewed diagram file, the key that shows and hides the panel,
// and its own record (DiagramState).
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row of the program's list: {"diagram", {}, install}.
EditorFeature diagram_feature();

}  // namespace zem_editor
