// The feature's rows as its own sources need them.
#pragma once

#include "zem_editor_kit/rows.hpp"

namespace zem_editor {

// The interface draft's row among the central view's documents.
const DocumentSpec& interface_document();

}  // namespace zem_editor
