// The two WGSL texts of the shadow volumes: "zem_shadow extrude" (compute:
// cs_extrude, cs_allocate) and "zem_shadow volume" (vs_volume, vs_full,
// fs_mask and the debug views).
#pragma once

#include <string_view>

namespace zem_shadow {

extern const std::string_view kExtrudeWgsl;
extern const std::string_view kVolumeWgsl;

}  // namespace zem_shadow
