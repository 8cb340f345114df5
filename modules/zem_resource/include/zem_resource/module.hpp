// The engine module "resource": the game's file access as a resource.
#pragma once

#include "zem_core/module.hpp"
#include "zem_resource/resources.hpp"

namespace zem_core {
class App;
}

namespace zem_resource {

// Inserts the Resources, replacing any.
void install_resources(zem_core::App& app, Resources resources);

// Requires nothing. The editor passes the project folder; the player the
// Resources that read its game pack.
zem_core::Module resource_module(Resources resources);

}  // namespace zem_resource
