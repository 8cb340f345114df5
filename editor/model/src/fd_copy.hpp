// Copying everything one open file holds into another.
#pragma once

#include "zem_base/error.hpp"

namespace zem_editor::detail {

// Reads `in` to its end and writes it all to `out`; the system error of a
// failed read or write.
zem::Result<void> copy_descriptor(int in, int out);

}  // namespace zem_editor::detail
