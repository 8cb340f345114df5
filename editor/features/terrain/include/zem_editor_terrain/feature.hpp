// The terrain feature: its record, the sculpt brush as a scene tool, the
// stitched slot a Terrain being placed snaps to, and the Inspector's
// Terrain card.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list.
EditorFeature terrain_feature();

}  // namespace zem_editor
