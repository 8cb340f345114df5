#include "zem_export_security/trust_slot.hpp"

namespace zem_export_security {

// The marker and the digits as one block of read-only data, searched for in
// a player's file by the editor of the same build.
[[gnu::used]] extern const char kBuildIdText[] = "zem-build-id:" ZEM_BUILD_ID;

std::string_view build_id() { return std::string_view(kBuildIdText + 13, 16); }

}  // namespace zem_export_security
