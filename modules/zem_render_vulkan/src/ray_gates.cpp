// The decisions of the water-ray path and the bytes of its shader inputs.
#include <algorithm>
#include <cstring>

#include "vulkan_ray.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_render::vulkan {

RaySceneAction ray_scene_action(bool have_instances, std::size_t instance_count, bool ray_query, bool tracing_present) {
  if (!have_instances) return RaySceneAction::Keep;
  if (instance_count == 0) return RaySceneAction::ReleaseBuffers;
  if (!ray_query && !tracing_present) return RaySceneAction::Skip;
  return RaySceneAction::Build;
}

bool water_ray_buffers_needed(const WaterRayGate& g) {
  return g.have_instances && g.scene_ready && g.tracing_present && g.tlas_present && g.lights > 0 &&
         g.reflecting_lights > 0;
}

bool water_reflections_wanted(const ReflectionGate& g) {
  return g.has_water && g.buffers_needed && g.radiance_image && g.own_view_slot;
}

glm::vec3 water_surface_origin(const zem_ecs::World& world) {
  const auto globals = world.iter<zem_scene::GlobalTransform>();
  for (const auto& [entity, water] : world.iter<Water>()) {
    if (!zem_scene::is_active_in_hierarchy(world, entity)) continue;
    const auto* g = globals.find(entity);
    return g ? glm::vec3(g->matrix[3]) : glm::vec3(0.0f);
  }
  return glm::vec3(0.0f);
}

std::array<float, 32> camera_block(const glm::vec3& camera_position, const glm::vec3& water_origin, std::uint32_t width,
                                   std::uint32_t height, const glm::mat4& inv_view_proj) {
  std::array<float, 32> b{};
  const float head[16] = {camera_position.x,
                          camera_position.y,
                          camera_position.z,
                          1.0f,
                          water_origin.x,
                          water_origin.y,
                          water_origin.z,
                          1.0f,
                          0.0f,
                          1.0f,
                          0.0f,
                          0.0f,
                          static_cast<float>(width),
                          static_cast<float>(height),
                          0.0f,
                          0.0f};
  std::copy(std::begin(head), std::end(head), b.begin());
  std::memcpy(b.data() + 16, &inv_view_proj[0][0], sizeof(float) * 16);
  return b;
}

namespace {

void append(std::vector<std::byte>& out, std::span<const float> values) {
  const auto bytes = std::as_bytes(values);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::byte> material_records(std::span<const zem_radiance::RayInstance> instances) {
  std::vector<std::byte> out;
  out.reserve(zem_radiance::kMaterialCount * zem_radiance::kMaterialBytes);
  const std::size_t n = std::min<std::size_t>(instances.size(), zem_radiance::kMaterialCount);
  for (std::size_t i = 0; i < n; ++i) {
    const glm::vec4& c = instances[i].colour;
    const float v[4] = {c.r, c.g, c.b, c.a};
    append(out, v);
  }
  std::array<std::byte, 16> first{};
  if (n > 0) {
    std::copy_n(out.begin(), 16, first.begin());
  } else {
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(first.data(), white, 16);
  }
  while (out.size() < zem_radiance::kMaterialCount * zem_radiance::kMaterialBytes) {
    out.insert(out.end(), first.begin(), first.end());
  }
  return out;
}

// The kind as the ray shaders read it: 0 directional, 1 point, 2 spot.
float ray_light_kind(zem_gamesys::LightKind kind) {
  switch (kind) {
    case zem_gamesys::LightKind::Point:
      return 1.0f;
    case zem_gamesys::LightKind::Spot:
      return 2.0f;
    case zem_gamesys::LightKind::Directional:
      break;
  }
  return 0.0f;
}

std::vector<std::byte> light_records(std::span<const zem_radiance::RayLight> lights) {
  std::vector<std::byte> out;
  for (const auto& l : lights) {
    if (!zem_radiance::lights_reflections(l)) continue;
    const float v[12] = {l.position.x,  l.position.y,  l.position.z,  l.range,
                         l.direction.x, l.direction.y, l.direction.z, ray_light_kind(l.kind),
                         l.radiance.r,  l.radiance.g,  l.radiance.b,  1.0f};
    append(out, v);
  }
  return out;
}

}  // namespace zem_render::vulkan
