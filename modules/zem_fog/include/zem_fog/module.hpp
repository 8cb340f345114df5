// The engine module "fog": fog emitters in play and preview.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_fog {

// Inserts FogPlayFlags and adds "fog" and then "fog_preview" to stage
// PostUpdate.
void install_fog(zem_core::App& app);

inline constexpr std::string_view kFogRequires[] = {"scene", "gamesys"};
zem_core::Module fog_module();

}  // namespace zem_fog
