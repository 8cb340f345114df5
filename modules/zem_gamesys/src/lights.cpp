/*
 * Turns Light components into flat records with world position, direction, clamped parameters and
 * the shadow technique that follows from the light's choice and the scene's. collect_lights builds
 * the records, main_light_index picks the directional light that counts as the main one, and
 * main_light_for_post combines the two. The index is a position in the span it was given, so it is
 * valid only for that list.
 */
#include "zem_gamesys/lights.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_gamesys {

namespace {

using Effective = EffectiveShadowTechnique;

// (0.45, 0.8, 0.4) pointing down, normalised.
constexpr glm::vec3 kDefaultSunDirection{-0.44943854f, -0.79900187f, -0.39950094f};

// The default value stands for no shadows at all; shadow_mode returns it as {}.
struct ShadowMode {
  Effective technique = Effective::None;
  bool casts_shadows = false;
  bool casts_rays = false;
};

ShadowTechnique as_light_technique(SceneShadowTechnique scene) {
  switch (scene) {
    case SceneShadowTechnique::ShadowMap:
      return ShadowTechnique::ShadowMap;
    case SceneShadowTechnique::Volume:
      return ShadowTechnique::Volume;
    case SceneShadowTechnique::RayTraced:
      return ShadowTechnique::RayTraced;
    // PerLight would land here too, but shadow_mode has dealt with it before it calls this.
    default:
      return ShadowTechnique::Disabled;
  }
}

// The light's own technique counts unless it is Inherit. An inheriting light with cast_shadows on
// in a Volume scene gets Effective::Volume, and whether it casts then depends on
// cast_volumetric_shadows.
ShadowMode shadow_mode(const Light& light, SceneShadowTechnique scene) {
  ShadowTechnique technique = light.shadow.technique;
  if (technique == ShadowTechnique::Inherit) {
    // A light that inherits a fixed scene technique behaves as if it had chosen it.
    if (scene == SceneShadowTechnique::PerLight) return {Effective::PerLight, light.cast_shadows, light.cast_rays};
    technique = as_light_technique(scene);
  }
  // Once a technique is settled, cast_shadows is the main switch and turns the technique to None
  // as well. The per-light case above differs: it reports PerLight even when the flag is off.
  if (!light.cast_shadows) return {};
  switch (technique) {
    case ShadowTechnique::ShadowMap:
      return {Effective::ShadowMap, true, false};
    case ShadowTechnique::Volume:
      return {Effective::Volume, light.cast_volumetric_shadows, false};
    case ShadowTechnique::RayTraced:
      return {Effective::RayTraced, true, true};
    default:
      return {};
  }
}

glm::vec3 unit_or_forward(const glm::vec3& v) {
  const float length = glm::length(v);
  // One test on the inverse covers the bad lengths: zero gives infinity, an infinite length gives
  // 0, and a NaN stays NaN. These fall back to -Z.
  const float inverse = 1.0f / length;
  if (std::isfinite(inverse) && inverse > 0.0f) return v / length;
  return {0.0f, 0.0f, -1.0f};
}

LightRecord make_record(const zem_ecs::World& world, zem_ecs::Entity entity, const Light& light,
                        SceneShadowTechnique scene) {
  LightRecord r;
  r.entity = entity;
  glm::vec3 pointing{0.0f, 0.0f, -1.0f};
  // Column 3 of the matrix is the translation and column 2 the z axis; a light points along the
  // negative of that axis. Without a GlobalTransform it points along -Z and keeps the record's
  // default position.
  if (auto global = world.get<zem_scene::GlobalTransform>(entity)) {
    r.position = glm::vec3(global->matrix[3]);
    pointing = -glm::vec3(global->matrix[2]);
  }
  r.direction = unit_or_forward(pointing);
  // A negative intensity counts as zero, so it cannot turn a colour negative.
  r.radiance = light.color * std::max(light.intensity, 0.0f);
  r.range = std::max(light.range, 0.1f);
  r.cone_angle = std::clamp(light.cone_angle, 1.0f, 170.0f);
  r.shadow_bias = std::clamp(light.shadow_bias, 0.001f, 0.5f);
  r.shadow_strength = std::clamp(light.shadow_strength, 0.0f, 4.0f);
  r.volumetric_shadow_strength = std::clamp(light.volumetric_shadow_strength, 0.0f, 8.0f);
  // These are the light's own settings, unresolved; shadow_technique below holds the outcome after
  // the scene's choice.
  r.shadow = light.shadow;
  const ShadowMode mode = shadow_mode(light, scene);
  r.shadow_technique = mode.technique;
  r.casts_shadows = mode.casts_shadows;
  r.casts_rays = mode.casts_rays;
  r.kind = light.kind;
  r.cast_volumetric_shadows = light.cast_volumetric_shadows;
  return r;
}

}  // namespace

std::vector<LightRecord> collect_lights(const zem_ecs::World& world) {
  std::vector<LightRecord> out;
  auto lights = world.iter<Light>();
  if (lights.empty()) return out;
  // Looked up once for the whole list, because it may walk the hierarchy. A world without lights
  // has already returned.
  const SceneShadowTechnique scene = scene_shadow_settings(world).technique;
  for (const auto& [entity, light] : lights) {
    if (!zem_scene::is_active_in_hierarchy(world, entity)) continue;
    if (is_feature_disabled(world, entity, feature::kLight)) continue;
    out.push_back(make_record(world, entity, light, scene));
  }
  return out;
}

// Takes the first directional light that casts shadows and has some radiance, or else the first
// directional one. For a non-directional light, a black directional one and a bright
// shadow-casting directional one, the result is 2.
std::optional<std::size_t> main_light_index(std::span<const LightRecord> lights) {
  std::optional<std::size_t> first_directional;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    const LightRecord& r = lights[i];
    if (r.kind != LightKind::Directional) continue;
    if (r.casts_shadows && std::max({r.radiance.x, r.radiance.y, r.radiance.z}) > 0.0f) return i;
    if (!first_directional) first_directional = i;
  }
  return first_directional;
}

MainLight main_light_for_post(const zem_ecs::World& world) {
  const std::vector<LightRecord> records = collect_lights(world);
  MainLight sun{kDefaultSunDirection, glm::vec3(1.05f), 1.0f, 1.0f, false};
  // Only an empty list gives the default sun with its light.
  if (records.empty()) return sun;
  const auto chosen = main_light_index(records);
  if (!chosen) {
    // Lights exist but none is directional: the default direction stays, with black radiance, so
    // no sun is added to the scene.
    sun.radiance = glm::vec3(0.0f);
    return sun;
  }
  const LightRecord& r = records[*chosen];
  return {r.direction, r.radiance, r.shadow_strength, r.volumetric_shadow_strength, r.cast_volumetric_shadows};
}

}  // namespace zem_gamesys
