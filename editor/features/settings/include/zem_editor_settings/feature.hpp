// The settings feature: the Project Settings window with its Editor
// Controls page, opened from the Project menu or by the --settings request.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list: it installs its record, the
// window's popup row, its menu entry and the frame hook that takes the
// open request.
EditorFeature settings_feature();

}  // namespace zem_editor
