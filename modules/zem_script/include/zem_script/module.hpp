// The engine module "script": objects run their x scripts during play.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_script {

inline constexpr std::string_view kScriptRequires[] = {"scene", "input", "gamesys"};
// Installs with install_scripts; stops by ending every script (Final).
zem_core::Module script_module();

}  // namespace zem_script
