// The engine module "cinematics": directors and shots played during play.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_cinematics {

// Inserts CinematicPlayer and registers "cinematics" (PostUpdate, play
// only), "cinematics_restore" (PreUpdate, play only) and "cinematics_stop"
// (Last, always).
void install_cinematics(zem_core::App& app);

inline constexpr std::string_view kCinematicsRequires[] = {"gamesys"};
zem_core::Module cinematics_module();

}  // namespace zem_cinematics
