// Volumetric fog: every entity with a FogEmitter emits soft clouds that
// drift, wander, lift off terrain and flow around colliders, then expire.
// The live clouds of each emitter sit in a FogState on the emitter's own
// entity, which the renderer and the inspector read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_emitter/emitter.hpp"
#include "zem_gamesys/fog.hpp"

namespace zem_core {
class App;
}

namespace zem_fog {

using zem_gamesys::fog::FogEmitter;

struct FogCloud {
  glm::vec3 position{0.0f};  // world space
  glm::vec3 velocity{0.0f};  // world units per second
  float age = 0.0f;          // seconds since birth
  float lifetime = 0.0f;     // removed once age is no longer below it
  float size = 0.0f;         // diameter
  float phase = 0.0f;        // radians in [0, 2pi), decorrelates the wandering
  float clearance = 1.0f;    // 1 free of ground and colliders, 0 in contact
  float size_scale = 1.0f;   // 0.55 + 0.45 x clearance after the first move
  friend bool operator==(const FogCloud&, const FogCloud&) = default;
};

// The fog's own part of FogState: the run-time names and the live clouds.
struct FogClouds {
  static constexpr std::string_view kStateName = "zem_fog::FogState";
  static constexpr std::string_view kPlayFlagsName = "zem_fog::FogPlayFlags";
  std::vector<FogCloud> clouds;  // creation order
  friend bool operator==(const FogClouds&, const FogClouds&) = default;
};
using FogState = zem_emitter::State<FogClouds>;
// Set by "fog", taken by "fog_preview".
using FogPlayFlags = zem_emitter::PlayFlags<FogClouds>;

inline constexpr std::uint32_t kCloudBudget = 4096;
inline constexpr std::uint32_t kCloudsPerEmitter = 256;

// One frame of the fog with the frame time dt; nothing for a dt that is
// not positive and finite.
void update_fog(zem_ecs::World& world, float dt);

// Removes every FogState.
void clear_fog_states(zem_ecs::World& world);

// The bodies of "fog" (play only, scaled delta) and "fog_preview" (always,
// unscaled delta, nothing when "fog" ran this frame).
void fog_system(zem_ecs::World& world);
void fog_preview_system(zem_ecs::World& world);

}  // namespace zem_fog
