// The scene's lights in the one prepared form the renderer, the sky and
// the post effects share, and the directional light the post effects treat
// as the sun. Nothing is cached: each consumer collects when it needs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_gamesys {

// Shadow technique of a collected light once the scene's settings are taken
// into account (a light that inherits a fixed scene technique gets it).
enum class EffectiveShadowTechnique : std::uint8_t { None, PerLight, ShadowMap, Volume, RayTraced };

struct LightRecord {
  zem_ecs::Entity entity;
  glm::vec3 position{0.0f};                 // world translation; origin without GlobalTransform
  glm::vec3 direction{0.0f, 0.0f, -1.0f};   // unit world direction of the local -Z axis
  glm::vec3 radiance{0.0f};                 // color * max(intensity, 0)
  float range = 0.1f;                       // at least 0.1
  float cone_angle = 1.0f;                  // full cone in degrees, 1 .. 170
  float shadow_bias = 0.001f;               // 0.001 .. 0.5
  float shadow_strength = 0.0f;             // 0 .. 4
  float volumetric_shadow_strength = 0.0f;  // 0 .. 8
  LightShadow shadow;                       // the light's own settings, unchanged
  EffectiveShadowTechnique shadow_technique = EffectiveShadowTechnique::None;
  LightKind kind = LightKind::Directional;
  bool casts_shadows = false;
  bool casts_rays = false;
  bool cast_volumetric_shadows = false;
  friend bool operator==(const LightRecord&, const LightRecord&) = default;
};

struct MainLight {
  glm::vec3 direction{0.0f};
  glm::vec3 radiance{0.0f};
  float shadow_strength = 1.0f;
  float volumetric_shadow_strength = 1.0f;
  bool cast_volumetric_shadows = false;
  friend bool operator==(const MainLight&, const MainLight&) = default;
};

// Every Light in storage order, skipping those inactive in the hierarchy or
// with the "Light" feature switched off; values clamped, the shadow
// technique resolved against the scene's shadow settings. NaN values pass
// the clamps unchanged.
std::vector<LightRecord> collect_lights(const zem_ecs::World& world);

// Which of the collected lights is the main one: the first directional
// light that casts shadows with some positive radiance, else the first
// directional one; none without a directional light.
std::optional<std::size_t> main_light_index(std::span<const LightRecord> lights);

// The sun of the post effects: the first directional light that casts
// shadows with some positive radiance, else the first directional one; a
// default sun of radiance 1.05 without lights, of radiance 0 when none is
// directional.
MainLight main_light_for_post(const zem_ecs::World& world);

}  // namespace zem_gamesys
