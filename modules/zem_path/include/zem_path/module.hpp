// The engine module "path": objects follow their paths during play.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_path {

// Registers "follow_paths" in stage Update, play-only.
void install_path(zem_core::App& app);

inline constexpr std::string_view kPathRequires[] = {"scene", "gamesys"};
// Stops by forgetting every PathState (reset_path_states).
zem_core::Module path_module();

}  // namespace zem_path
