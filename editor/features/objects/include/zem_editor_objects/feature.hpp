// The objects feature: its record and the search field's, the Objects panel
// of the left dock and the header's add-object entries.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list: it installs its record, the
// Objects panel's row and the New > Object entries.
EditorFeature objects_feature();

}  // namespace zem_editor
