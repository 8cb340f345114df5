#include "zem_engine/engine.hpp"

#include <utility>

#include "zem_audio/module.hpp"
#include "zem_cinematics/module.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_collider/module.hpp"
#include "zem_core/app.hpp"
#include "zem_diagram/module.hpp"
#include "zem_engine/module.hpp"
#include "zem_fog/module.hpp"
#include "zem_gamedata/module.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_input/module.hpp"
#include "zem_multiplayer/module.hpp"
#include "zem_particles/module.hpp"
#include "zem_path/module.hpp"
#include "zem_resource/module.hpp"
#include "zem_rigg/module.hpp"
#include "zem_scene/module.hpp"
#include "zem_script/module.hpp"
#include "zem_sky/module.hpp"
#include "zem_voxel/module.hpp"
#include "zem_xui/module.hpp"

namespace zem_engine {

namespace {
constexpr std::string_view kSkyCircuitId = "zem_sky";
constexpr std::string_view kLocale = "en-US";
}  // namespace

bool sky_gate_open(const zem_resource::Resources& resources) {
  auto text = resources.read_text("circuits.lock");
  return text && zem_circuit::circuit_enabled_in_lock(*text, kSkyCircuitId);
}

std::vector<zem_core::Module> engine_modules(const zem_resource::Resources& resources,
                                             const zem_resource::PhysicsSection& physics, bool with_sky) {
  std::vector<zem_core::Module> modules{
      zem_resource::resource_module(resources),
      zem_input::localization_module(kLocale),
      zem_scene::scene_module(),
      zem_input::input_module(),
      zem_gamesys::gamesys_module(),
      grass_module(),
      water_module(),
      zem_script::script_module(),
      zem_xui::xui_module(),
      zem_path::path_module(),
      zem_gamedata::gamedata_module(),
      zem_diagram::diagram_module(),
      zem_rigg::rigg_module(),
      zem_collider::collider_module(),
      zem_collider::physics_module(physics),
      zem_audio::audio_module(true),
      zem_particles::particles_module(),
      zem_fog::fog_module(),
      zem_voxel::voxel_module(),
      zem_multiplayer::multiplayer_module(),
      zem_cinematics::cinematics_module(),
  };
  if (with_sky) modules.push_back(zem_sky::sky_module());
  return modules;
}

void install_engine(zem_core::App& app, zem_resource::Resources resources, const zem_resource::ProjectConfig& config) {
  const bool sky = sky_gate_open(resources);
  for (const zem_core::Module& module : engine_modules(resources, config.physics, sky)) app.add_module(module);
}

void install_engine(zem_core::App& app, std::filesystem::path project_folder,
                    const zem_resource::ProjectConfig& config) {
  install_engine(app, zem_resource::Resources(std::move(project_folder)), config);
}

void reset_engine_world(zem_core::App& app) {
  const zem_resource::Resources none;
  for (const zem_core::Module& module : engine_modules(none, {}, true)) {
    if (module.stop && app.has_module(module.name)) module.stop(app.world);
  }
}

}  // namespace zem_engine
