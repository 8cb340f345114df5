// The engine module "sky": the procedural sky, installed only when the
// project's circuits.lock enables the sky Circuit.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_sky {

inline constexpr std::string_view kSkyRequires[] = {"gamesys"};
// Installs with install_sky.
zem_core::Module sky_module();

}  // namespace zem_sky
