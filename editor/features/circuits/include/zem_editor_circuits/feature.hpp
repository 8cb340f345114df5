// The circuits feature as the editor's list of features names it: the
// Circuit Manager and Circuit settings windows, the store publishing form,
// the Circuits' menu entries and the header's buttons that start what the
// installed Circuits offer.
#pragma once

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorFeature circuits_feature();

}  // namespace zem_editor
