// The Previews feature: the Preview document (its row and its record,
// PreviewState), the contents it builds on its worker and the drawing of
// each kind.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row of the program's list: {"previews", {}, install}.
EditorFeature previews_feature();

}  // namespace zem_editor
