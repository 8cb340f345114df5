/*
 * Puts a set of resources into an app's world; the module form keeps its own set and installs a
 * copy of it.
 */
#include "zem_resource/module.hpp"

#include "zem_core/app.hpp"

namespace zem_resource {

void install_resources(zem_core::App& app, Resources resources) { app.world.insert_resource(std::move(resources)); }

zem_core::Module resource_module(Resources resources) {
  return {
      "resource", {}, [resources = std::move(resources)](zem_core::App& app) { install_resources(app, resources); }};
}

}  // namespace zem_resource
