// The start feature: the start page shown while no project is open, the
// Project menu's entries that open or create a project, and the projects
// opened lately (StartState).
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The feature's row for the editor's list: {"start", {}, install}. Its
// "New project…" button and entry open the popup marked "new_project"
// (the New Project wizard) when one is installed.
EditorFeature start_feature();

}  // namespace zem_editor
