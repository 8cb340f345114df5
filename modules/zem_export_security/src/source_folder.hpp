// Where the editor was built from, for telling its own build folder.
#pragma once

#include <string_view>

namespace zem_export_security::detail {

// The source tree this build was configured from.
std::string_view source_folder();

}  // namespace zem_export_security::detail
