// The assets feature as the editor's list of features names it: the Assets
// and Console panels, the New asset, Rename and Delete dialogs with their
// menu entries, and its own record.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorFeature assets_feature();

}  // namespace zem_editor
