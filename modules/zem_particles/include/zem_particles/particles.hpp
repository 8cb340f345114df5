// Ballistic particles: every entity with a ParticleEmitter launches
// particles into a cone around its direction; they fly under a constant
// gravity and expire after a fixed lifetime. The live particles of each
// emitter sit in a ParticleState on the emitter's own entity, which the
// renderer and the inspector read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_emitter/emitter.hpp"
#include "zem_gamesys/particles.hpp"

namespace zem_core {
class App;
}

namespace zem_particles {

using zem_gamesys::particles::ParticleEmitter;

struct Particle {
  glm::vec3 position{0.0f};  // world space
  glm::vec3 velocity{0.0f};  // world units per second
  float age = 0.0f;          // seconds since launch
  float lifetime = 0.0f;     // removed once age is no longer below it
  friend bool operator==(const Particle&, const Particle&) = default;
};

// The particles' own part of ParticleState: the run-time names and the
// live particles.
struct LiveParticles {
  static constexpr std::string_view kStateName = "zem_particles::ParticleState";
  static constexpr std::string_view kPlayFlagsName = "zem_particles::ParticlePlayFlags";
  std::vector<Particle> live_particles;  // launch order
  friend bool operator==(const LiveParticles&, const LiveParticles&) = default;
};
using ParticleState = zem_emitter::State<LiveParticles>;
// Set by "particles", taken by "particles_preview".
using ParticlePlayFlags = zem_emitter::PlayFlags<LiveParticles>;

inline constexpr std::uint32_t kParticleBudget = 16384;
inline constexpr std::uint32_t kParticlesPerEmitter = 1024;

// One frame of the particle simulation with the frame time dt; nothing for
// a dt that is not positive and finite.
void update_particles(zem_ecs::World& world, float dt);

// Removes every ParticleState.
void clear_particle_states(zem_ecs::World& world);

// The bodies of "particles" (play only, scaled delta) and
// "particles_preview" (always, unscaled delta, nothing when "particles"
// ran this frame).
void particles_system(zem_ecs::World& world);
void particles_preview_system(zem_ecs::World& world);

}  // namespace zem_particles
