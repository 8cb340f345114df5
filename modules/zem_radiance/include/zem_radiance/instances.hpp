// What the entity store contributes to a frame of ray-traced water
// reflections: the visible models and terrains (each with its world matrix
// and colour) and the lights. Pure CPU work; the renderer turns the result
// into acceleration structures and shader inputs.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_gamesys {
struct Light;
}

namespace zem_radiance {

// `RayInstance::source` values.
inline constexpr std::uint8_t kSourceTerrain = 0;
inline constexpr std::uint8_t kSourceModelAsset = 2;  // an imported model file
inline constexpr std::uint8_t kSourceModelShape = 3;  // a built-in shape (no model file)

struct RayInstance {
  glm::mat4 model{1.0f};   // world matrix
  glm::vec4 colour{1.0f};  // RGBA; the Model colour, white for terrains
  zem_ecs::Entity entity;
  std::uint8_t source = kSourceTerrain;
};

struct RayLight {
  zem_ecs::Entity entity;
  glm::vec3 position{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};  // unit vector the light shines along
  glm::vec3 radiance{0.0f};                // colour x max(intensity, 0)
  float range = 0.1f;                      // max(range, 0.1)
  zem_gamesys::LightKind kind = zem_gamesys::LightKind::Directional;
  bool cast_rays = false;
};

struct RayInputs {
  glm::vec4 environment{0.0f};  // what a ray that hits nothing returns
  std::vector<RayInstance> instances;
  std::vector<RayLight> lights;
};

// All 16 elements finite and |determinant| > 1e-10.
bool matrix_usable(const glm::mat4& m);

// Models (visible, alpha above 0, active, "Model" not disabled), then
// terrains (active, "Terrain" not disabled, resolution at least 2), each
// with a usable world matrix, in storage order; then the lights. The
// environment is passed through. Never fails.
RayInputs collect_ray_instances(const zem_ecs::World& world, const glm::vec4& environment);

// Every Light of an active entity whose "Light" feature is not disabled, in
// storage order; `cast_rays` filters nothing here.
std::vector<RayLight> collect_ray_lights(const zem_ecs::World& world);

// One light as the ray shaders see it; `world` is null for an entity without
// a GlobalTransform.
RayLight ray_light_of(zem_ecs::Entity entity, const zem_gamesys::Light& light, const glm::mat4* world);

// A light that lights reflections: its ray flag set and some radiance.
bool lights_reflections(const RayLight& light);

}  // namespace zem_radiance
