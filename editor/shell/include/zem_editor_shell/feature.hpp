// The shell's own rows: the left dock as a slot that opens and closes as a
// whole, the View submenu, the New Project wizard and the shortcuts window
// as popups, and the Help key.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The shell's row for the editor's list.
EditorFeature shell_feature();

}  // namespace zem_editor
