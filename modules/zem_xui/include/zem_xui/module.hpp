// The engine module "xui": interface documents shown over the game.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_xui {

inline constexpr std::string_view kXuiRequires[] = {"resource", "scene", "gamesys", "script"};
// Installs with install_interfaces.
zem_core::Module xui_module();

}  // namespace zem_xui
