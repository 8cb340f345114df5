// The two WGSL texts of the shadow volumes: "zem_shadow extrude" (compute:
// cs_extrude, cs_allocate) and "zem_shadow volume" (vs_volume, vs_full,
// fs_mask and the debug views).
#pragma once

#include <string_view>

namespace zem_shadow {

std::string_view extrude_wgsl();
std::string_view volume_wgsl();

}  // namespace zem_shadow
