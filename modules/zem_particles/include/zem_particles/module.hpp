// The engine module "particles": particle emitters in play and preview.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_particles {

// Inserts ParticlePlayFlags and adds "particles" and then
// "particles_preview" to stage PostUpdate.
void install_particles(zem_core::App& app);

inline constexpr std::string_view kParticlesRequires[] = {"scene", "gamesys"};
zem_core::Module particles_module();

}  // namespace zem_particles
