// The engine module "scene": keeps every GlobalTransform current.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_scene {

// Registers "propagate_transforms" in stage PostUpdate, running always.
void install_scene(zem_core::App& app);

// Requires nothing.
zem_core::Module scene_module();

}  // namespace zem_scene
