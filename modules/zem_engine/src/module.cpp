#include "zem_engine/module.hpp"

#include "zem_engine/grass.hpp"
#include "zem_engine/water.hpp"

namespace zem_engine {

namespace {
void stop_grass(zem_ecs::World& world) { grass::grass_teardown(world); }
}  // namespace

zem_core::Module grass_module() { return {"shader_grass", kShaderFeatureRequires, grass::install_grass, stop_grass}; }
zem_core::Module water_module() {
  return {"shader_water", kShaderFeatureRequires, water::install_water, water::water_stop};
}

}  // namespace zem_engine
