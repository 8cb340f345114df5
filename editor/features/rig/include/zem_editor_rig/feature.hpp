// The rig feature: its record, the Animation timeline panel, the
// Inspector's rig cards and the work around each frame's panels that
// publishes the preview and binds moved volumes again.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list: it installs its record, the
// timeline's panel row, its cards and its frame hooks.
EditorFeature rig_feature();

}  // namespace zem_editor
