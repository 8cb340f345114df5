#include "zem_scene/module.hpp"

#include "zem_core/app.hpp"
#include "zem_scene/transform.hpp"

namespace zem_scene {

void install_scene(zem_core::App& app) {
  app.add_system(zem_core::Stage::PostUpdate, "propagate_transforms", false,
                 [](zem_core::App& a) { propagate_transforms(a.world); });
}

zem_core::Module scene_module() { return {"scene", {}, install_scene}; }

}  // namespace zem_scene
