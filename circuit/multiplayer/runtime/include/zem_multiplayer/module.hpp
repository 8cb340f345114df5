// The engine module "multiplayer": the run-time half of the Circuit
// "zem.multiplayer", installed into every game.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_multiplayer {

// Inserts a default MultiplayerRuntime and registers "multiplayer_receive"
// (PreUpdate, play only), "multiplayer_send" (PostUpdate, play only),
// "multiplayer_scenes" (Last, play only) and "multiplayer_stop" (Last,
// always).
void install_multiplayer(zem_core::App& app);

inline constexpr std::string_view kMultiplayerRequires[] = {"gamesys"};
zem_core::Module multiplayer_module();

}  // namespace zem_multiplayer
