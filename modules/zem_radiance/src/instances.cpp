/*
 * Copies what the reflection rays need out of the world into plain records, without changing the
 * world. `collect_ray_instances` is the full pass: it filters models, then terrains, and ends with
 * `collect_ray_lights`. The tests on a component's own fields run first, then the hierarchy and
 * feature lookups, then the matrix check.
 */
#include "zem_radiance/instances.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_radiance {

using zem_ecs::Entity;
using zem_ecs::World;

namespace {

bool shown(const World& world, Entity e, std::string_view feature) {
  return zem_scene::is_active_in_hierarchy(world, e) && !zem_gamesys::is_feature_disabled(world, e, feature);
}

}  // namespace

bool matrix_usable(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  // A flattened matrix has no inverse. A uniform scale of 0.001 gives 1e-9 and passes; 0.0001
  // gives 1e-12 and is refused.
  return std::abs(glm::determinant(m)) > 1e-10f;
}

RayLight ray_light_of(Entity entity, const zem_gamesys::Light& light, const glm::mat4* world) {
  RayLight out;
  out.entity = entity;
  if (world) {
    out.position = glm::vec3((*world)[3]);
    // A light shines along its local -Z, the negated third column; scale is divided out below.
    const glm::vec3 axis = -glm::vec3((*world)[2]);
    const float length = glm::length(axis);
    // A zero or non-finite axis keeps the default direction (0, 0, -1), so no NaN reaches the
    // shaders from here.
    if (std::isfinite(length) && length > 0.0f) {
      const glm::vec3 unit = axis / length;
      if (std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z)) out.direction = unit;
    }
  }
  out.radiance = light.color * std::max(light.intensity, 0.0f);
  out.range = std::max(light.range, 0.1f);
  out.kind = light.kind;
  out.cast_rays = light.cast_rays;
  return out;
}

// One positive channel is enough; a light with intensity -2 has radiance 0 and fails even with its
// flag set.
bool lights_reflections(const RayLight& light) {
  return light.cast_rays && std::max({light.radiance.r, light.radiance.g, light.radiance.b}) > 0.0f;
}

std::vector<RayLight> collect_ray_lights(const World& world) {
  std::vector<RayLight> out;
  const auto globals = world.iter<zem_scene::GlobalTransform>();
  for (const auto& [e, light] : world.iter<zem_gamesys::Light>()) {
    if (!shown(world, e, zem_gamesys::feature::kLight)) continue;
    const auto* g = globals.find(e);
    out.push_back(ray_light_of(e, light, g ? &g->matrix : nullptr));
  }
  return out;
}

RayInputs collect_ray_instances(const World& world, const glm::vec4& environment) {
  RayInputs out;
  out.environment = environment;
  const auto globals = world.iter<zem_scene::GlobalTransform>();
  // An entity without a GlobalTransform stands at the origin, unrotated and unscaled.
  auto matrix_of = [&](Entity e) {
    const auto* g = globals.find(e);
    return g ? g->matrix : glm::mat4(1.0f);
  };
  for (const auto& [e, model] : world.iter<zem_gamesys::Model>()) {
    // Written as a negated comparison so that a NaN alpha is dropped as well.
    if (!model.visible || !(model.color.a > 0.0f)) continue;
    if (!shown(world, e, zem_gamesys::feature::kModel)) continue;
    const glm::mat4 m = matrix_of(e);
    if (!matrix_usable(m)) continue;
    out.instances.push_back({m, model.color, e, model.mesh_asset.empty() ? kSourceModelShape : kSourceModelAsset});
  }
  for (const auto& [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    // A single sample per side spans no surface.
    if (terrain.resolution < 2) continue;
    if (!shown(world, e, zem_gamesys::feature::kTerrain)) continue;
    const glm::mat4 m = matrix_of(e);
    if (!matrix_usable(m)) continue;
    out.instances.push_back({m, glm::vec4(1.0f), e, kSourceTerrain});
  }
  out.lights = collect_ray_lights(world);
  return out;
}

}  // namespace zem_radiance
