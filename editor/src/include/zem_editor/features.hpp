// The rows of the editor's own library that belong to no feature library
// yet: the program's list installs them as a feature.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The search palette in the header's centre.
EditorFeature search_palette_feature();

}  // namespace zem_editor
