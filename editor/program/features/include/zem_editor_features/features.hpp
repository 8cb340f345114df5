// The editor's features in order, each installing the rows through which
// the shell draws it, as the engine lists its modules.
#pragma once

#include <span>

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

// The program's one list of features, in install order.
std::span<const EditorFeature> editor_features();

// A registry with every feature of the list installed, for the program and
// the tests of the whole editor; built on first use and never changed after.
const FeatureRegistry& editor_registry();

}  // namespace zem_editor
