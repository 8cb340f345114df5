// The export feature as the editor's list of features names it: the Export
// and Steam Export windows, the Hook Manager with its menu entry, the
// header's Export button, the export's background work and the start-up
// option that opens the Export window.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorFeature export_feature();

}  // namespace zem_editor
