// The engine module "voxel": the voxel world template's state and systems.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_voxel {

inline constexpr std::string_view kVoxelRequires[] = {"scene", "input", "gamesys"};
// Stops by releasing a running world (clear_voxel_world).
zem_core::Module voxel_module();

}  // namespace zem_voxel
