// Angles the voxel sources share.
#pragma once

namespace zem_voxel {

inline constexpr float kTwoPi = 6.28318530717958647692f;

}  // namespace zem_voxel
