// The interface editor as a feature of the editor: its record, its document
// in the central view with its two dock panels, and the hooks that close a
// clean draft when a camera is selected.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorFeature interface_feature();

}  // namespace zem_editor
