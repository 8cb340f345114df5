// Fog emitters.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::fog {

// Describes one fog emitter as plain data: its kind, emission, motion, look and shadow settings,
// each with a default. The kind is stored by name through json_enum, and kFields ties every member
// of FogEmitter to a JSON key. The enumerators and their names must keep the same order and count,
// or a stored name would stand for a different kind.
enum class FogKind : std::uint8_t { Mist, Dust, Smog, Ghost, Radiance };
constexpr auto json_enum(FogKind) {
  return zem_json::EnumInfo<5>{"FogKind", {"Mist", "Dust", "Smog", "Ghost", "Radiance"}};
}

struct FogEmitter {
  static constexpr std::string_view kTypeName = "zem_gamesys::fog::FogEmitter";
  bool enabled = true;
  FogKind kind = FogKind::Mist;
  float rate = 10.0f;
  std::uint32_t burst = 8;
  float lifetime = 8.0f;
  float size = 2.8f;
  float size_variation = 0.35f;
  glm::vec3 drift{0.15f, 0.05f, 0.0f};
  float turbulence = 0.25f;
  float density = 0.35f;
  std::uint32_t shadow_samples = 8;
  float shadow_softness = 1.0f;
  glm::vec4 color{0.68f, 0.75f, 0.9f, 1.0f};
  std::string texture;
  // Compares every member exactly, so two emitters that differ only in the spelling of the texture
  // path are unequal.
  friend bool operator==(const FogEmitter&, const FogEmitter&) = default;
  // All fourteen members are listed, and none carries kOmitEmpty or kRequired, not even texture,
  // which is empty by default.
  static constexpr auto kFields = std::tuple{field("enabled", &FogEmitter::enabled),
                                             field("kind", &FogEmitter::kind),
                                             field("rate", &FogEmitter::rate),
                                             field("burst", &FogEmitter::burst),
                                             field("lifetime", &FogEmitter::lifetime),
                                             field("size", &FogEmitter::size),
                                             field("size_variation", &FogEmitter::size_variation),
                                             field("drift", &FogEmitter::drift),
                                             field("turbulence", &FogEmitter::turbulence),
                                             field("density", &FogEmitter::density),
                                             field("shadow_samples", &FogEmitter::shadow_samples),
                                             field("shadow_softness", &FogEmitter::shadow_softness),
                                             field("color", &FogEmitter::color),
                                             field("texture", &FogEmitter::texture)};
};

}  // namespace zem_gamesys::fog
