// The Scene View feature: its record, the Game View panel with its
// cinematics menu, the view's own tools (placement, the move gizmo, the
// Canvas tool) as scene tool rows, and the keys of the 3D view.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list.
EditorFeature scene_view_feature();

}  // namespace zem_editor
