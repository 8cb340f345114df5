// The inspector feature: the Inspector panel, its built-in component cards
// and the Add component menu's built-in entries.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list: it installs the Inspector's
// panel row, its card rows and its component rows.
EditorFeature inspector_feature();

}  // namespace zem_editor
