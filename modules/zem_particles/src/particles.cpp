/*
 * Supplies the particle-specific half of a shared emitter simulation: how one particle is launched
 * and how it flies. The entry points hand a ParticleSim carrying the frame time, or make_sim to
 * build one, to zem_emitter, which drives the steps. begin_launch must run before launch for each
 * emitter, because it stores the axis, basis and cap that launch reads. Both launch and move go
 * through fly, so a particle born inside a frame lies on the same curve as an older one.
 */
#include "zem_particles/particles.hpp"
#include "zem_particles/module.hpp"

#include <algorithm>
#include <cmath>

#include "zem_core/app.hpp"
#include "zem_emitter/install.hpp"

namespace zem_particles {

namespace {

// The per-emitter step the emitter framework drives.
struct ParticleSim {
  using Emitter = ParticleEmitter;
  using State = ParticleState;
  using Flags = ParticlePlayFlags;
  static constexpr std::uint32_t kBudget = kParticleBudget;
  static constexpr std::uint32_t kPerEmitter = kParticlesPerEmitter;
  static constexpr std::uint32_t kSeedOffset = 1;
  static constexpr std::string_view kFeature = "Particles";

  float dt = 0.0f;
  // Set by begin_launch for the emitter being filled.
  glm::vec3 axis{0.0f, 1.0f, 0.0f};
  glm::vec3 b1{1.0f, 0.0f, 0.0f};
  glm::vec3 b2{0.0f, 0.0f, 1.0f};
  float cap = 0.0f;  // 1 - cos(spread)

  static constexpr auto kItems = &ParticleState::live_particles;
  static float rate(const ParticleEmitter& e);
  void move(Particle& p, const ParticleEmitter& e) const;
  void begin_launch(const ParticleEmitter& e, const glm::mat4& m);
  Particle launch(const ParticleEmitter& e, const glm::mat4& m, zem_emitter::Lcg& rng, std::uint32_t i,
                  std::uint32_t burst) const;
};

constexpr float kTwoPi = 6.2831855f;
constexpr float kDegreesToRadians = 0.017453292f;

// Sign of x as 1 or -1 (-1 for -0), NaN for NaN.
float signum(float x) {
  if (std::isnan(x)) return x;
  return std::signbit(x) ? -1.0f : 1.0f;
}

// Exact for a constant acceleration, whatever the step.
void fly(Particle& p, const glm::vec3& g, float t) {
  const float half_t2 = t * t * 0.5f;
  p.position += p.velocity * t + g * half_t2;
  p.velocity += g * t;
}

ParticleSim make_sim(zem_ecs::World&, float dt) { return ParticleSim{.dt = dt}; }

}  // namespace

// launch spaces births by this clamped value as well, so a rate of 20000 behaves as 10240
// throughout.
float ParticleSim::rate(const ParticleEmitter& e) { return std::clamp(e.rate, 0.0f, 10240.0f); }

void ParticleSim::move(Particle& p, const ParticleEmitter& e) const {
  fly(p, e.gravity, dt);
  p.age += dt;
}

void ParticleSim::begin_launch(const ParticleEmitter& e, const glm::mat4& m) {
  // The mat3 drops the translation, and normalising afterwards removes any scale. A direction that
  // ends up zero falls back to world +Y, since the basis below needs a unit axis.
  const glm::vec3 turned = glm::mat3(m) * e.direction;
  axis = zem_emitter::unit_or_zero(turned);
  if (axis == glm::vec3(0.0f)) axis = glm::vec3(0.0f, 1.0f, 0.0f);
  // Branchless orthonormal basis (Duff et al. 2017).
  const glm::vec3& n = axis;
  const float s = signum(n.z);
  // s carries the sign of n.z, so the divisor is at least 1 in magnitude. This is why signum must
  // give 1 or -1 for a zero, never 0.
  const float a = -1.0f / (s + n.z);
  const float b = n.x * n.y * a;
  b1 = glm::vec3(1.0f + s * n.x * n.x * a, s * b, -s * n.x);
  b2 = glm::vec3(b, s + n.y * n.y * a, -n.y);
  cap = 1.0f - std::cos(std::clamp(e.spread_degrees, 0.0f, 180.0f) * kDegreesToRadians);
}

Particle ParticleSim::launch(const ParticleEmitter& e, const glm::mat4& m, zem_emitter::Lcg& rng, std::uint32_t i,
                             std::uint32_t burst) const {
  // Drawing the cosine evenly from 1 - cap to 1 spreads directions evenly over the cap's area. At
  // 180 degrees cap is 2, so the cosine covers 1 down to -1.
  const float cos_theta = 1.0f - rng.next() * cap;
  const float sin_theta = std::sqrt(std::max(1.0f - cos_theta * cos_theta, 0.0f));
  const float phi = rng.next() * kTwoPi;
  const float speed = std::clamp(e.speed, 0.0f, 1000.0f);
  const glm::vec3 around = b1 * std::cos(phi) + b2 * std::sin(phi);
  Particle p;
  p.velocity = (around * sin_theta + axis * cos_theta) * speed;
  p.position = glm::vec3(m[3]);
  p.age = 0.0f;
  p.lifetime = std::clamp(e.lifetime, 0.01f, 60.0f);
  const float r = rate(e);
  // Particles past the burst are spread over the frame. At rate 500 the third one, with a draw of
  // 0.5, gets (0.5 + 2) / 500 = 0.005 s of flight. Only these take a third random number, so
  // changing the draws here shifts every later particle of the sequence.
  if (r > 0.0f && i >= burst) {
    const float tau = std::min((rng.next() + static_cast<float>(i - burst)) / r, dt);
    p.age = tau;
    fly(p, e.gravity, tau);
  }
  return p;
}

void update_particles(zem_ecs::World& world, float dt) {
  ParticleSim sim = make_sim(world, dt);
  zem_emitter::update(world, dt, sim);
}

void clear_particle_states(zem_ecs::World& world) { zem_emitter::clear_states<ParticleSim>(world); }

void particles_system(zem_ecs::World& world) { zem_emitter::play_system<ParticleSim>(world, make_sim); }

void particles_preview_system(zem_ecs::World& world) { zem_emitter::preview_system<ParticleSim>(world, make_sim); }

void install_particles(zem_core::App& app) {
  zem_emitter::install_systems<ParticlePlayFlags>(app, "particles", particles_system, "particles_preview",
                                                  particles_preview_system);
}

zem_core::Module particles_module() { return {"particles", kParticlesRequires, install_particles}; }

}  // namespace zem_particles
