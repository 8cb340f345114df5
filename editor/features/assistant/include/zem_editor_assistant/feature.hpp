// The assistant as a feature of the editor: its panel in the bottom dock,
// the key that shows or hides it, its start-up options and its own record
// (AssistantState).
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorFeature assistant_feature();

}  // namespace zem_editor
