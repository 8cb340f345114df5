// The editor's features in order, each installing the rows through which
// the shell draws it. Until each feature has a library of its own they share
// one record, `EditorUi`, installed in the context as a state.
#pragma once

#include <span>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

struct EditorUi;

// The program's one list of features, in install order.
std::span<const EditorFeature> editor_features();

// A registry with every feature of the list installed; built on first use
// and never changed after.
const FeatureRegistry& editor_registry();

}  // namespace zem_editor
