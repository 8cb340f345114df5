// The engine module "gamedata": the game's data tables as a resource.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_gamedata {

// Puts the GameData resource in the World, read through the World's
// Resources; the unreadable document when Resources are missing or the
// file fails (the failure logged at error level).
void install_gamedata(zem_core::App& app);

inline constexpr std::string_view kGamedataRequires[] = {"resource"};
zem_core::Module gamedata_module();

}  // namespace zem_gamedata
