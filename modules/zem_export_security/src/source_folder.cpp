#include "source_folder.hpp"

namespace zem_export_security::detail {

std::string_view source_folder() { return ZEM_SOURCE_DIR; }

}  // namespace zem_export_security::detail
