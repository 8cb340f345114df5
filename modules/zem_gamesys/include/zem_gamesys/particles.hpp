// Particle emitters.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::particles {

// Plain settings of one emitter, with no behaviour and no range checks, so a negative rate or
// lifetime is stored as given. A default one is enabled with an empty texture.
struct ParticleEmitter {
  static constexpr std::string_view kTypeName = "zem_gamesys::particles::ParticleEmitter";
  bool enabled = true;
  float rate = 24.0f;
  std::uint32_t burst = 0;
  float lifetime = 1.25f;
  float speed = 2.0f;
  // Unit length by default, but nothing here normalises it: (0, 2, 0) is kept as is and compares
  // unequal to (0, 1, 0).
  glm::vec3 direction{0.0f, 1.0f, 0.0f};
  float spread_degrees = 25.0f;
  glm::vec3 gravity{0.0f, -2.0f, 0.0f};
  float size = 0.15f;
  glm::vec4 color{1.0f, 0.65f, 0.25f, 1.0f};
  std::string texture;
  friend bool operator==(const ParticleEmitter&, const ParticleEmitter&) = default;
  // Must stay below the members, since a static initialiser sees only names declared before it.
  // Equality picks up a new member by itself; this list needs it added by hand.
  static constexpr auto kFields = std::tuple{field("enabled", &ParticleEmitter::enabled),
                                             field("rate", &ParticleEmitter::rate),
                                             field("burst", &ParticleEmitter::burst),
                                             field("lifetime", &ParticleEmitter::lifetime),
                                             field("speed", &ParticleEmitter::speed),
                                             field("direction", &ParticleEmitter::direction),
                                             field("spread_degrees", &ParticleEmitter::spread_degrees),
                                             field("gravity", &ParticleEmitter::gravity),
                                             field("size", &ParticleEmitter::size),
                                             field("color", &ParticleEmitter::color),
                                             field("texture", &ParticleEmitter::texture)};
};

}  // namespace zem_gamesys::particles
