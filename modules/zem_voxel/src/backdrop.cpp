/*
 * Spawns the distant sky of a voxel world as scene objects and keeps it centred on the viewer.
 * spawn_backdrop makes one root with the stars, sun, halo, gas giant and moon as its children, and
 * returns the handles of the objects that move later. The sun and its halo start at the root's own
 * position, so update_backdrop has to run before they stand in the sky. Each update moves the root
 * to the eye and puts the sun on the side the directional light comes from.
 */
#include "zem_voxel/backdrop.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "angles.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {

namespace {

constexpr float kStarRadius = 2600.0f;
constexpr float kSunDistance = 2300.0f;
constexpr glm::vec3 kStarTints[3] = {{0.72f, 0.8f, 1.0f}, {1.0f, 0.86f, 0.7f}, {0.86f, 0.78f, 1.0f}};

zem_ecs::Entity spawn_part(zem_ecs::World& world, zem_ecs::Entity root, std::string_view name,
                           zem_gamesys::MeshKind mesh, const zem_scene::Transform& transform, const glm::vec4& color,
                           bool unlit) {
  const zem_ecs::Entity e = zem_scene::spawn_named(world, name, transform);
  zem_gamesys::Model model;
  model.mesh = mesh;
  model.color = color;
  model.unlit = unlit;
  model.visible = true;
  model.texture.clear();
  world.insert(e, std::move(model));
  world.insert(e, zem_gamesys::shadow::ShadowCaster{false, false, 1});
  zem_scene::set_parent(world, e, root, std::numeric_limits<std::uint32_t>::max());
  return e;
}

zem_scene::Transform placed(const glm::vec3& translation, const glm::vec3& scale,
                            const glm::quat& rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
  zem_scene::Transform t;
  t.translation = translation;
  t.rotation = rotation;
  t.scale = scale;
  return t;
}

void set_translation(zem_ecs::World& world, zem_ecs::Entity e, const glm::vec3& translation) {
  if (auto t = world.get_mut<zem_scene::Transform>(e)) t->translation = translation;
}

}  // namespace

Backdrop spawn_backdrop(zem_ecs::World& world, std::uint32_t seed, std::uint32_t star_count) {
  using zem_gamesys::MeshKind;
  Backdrop b;
  b.root = zem_scene::spawn_named(world, "Space backdrop", zem_scene::Transform{});

  SeqRandom rng(mix32(seed ^ 0x9E372E1Bu));
  for (std::uint32_t i = 0; i < star_count; ++i) {
    // Each star takes three draws in this order, so a draw added or removed here changes the whole
    // sky of a given seed.
    const float a = rng.next(), bb = rng.next(), c = rng.next();
    // y is spread evenly over -1..1 and h is the radius of the unit sphere's circle at that
    // height, which keeps stars from crowding at the poles. With a = 0.5, y is 0 and h is 1.
    const float y = 2.0f * a - 1.0f;
    const float angle = kTwoPi * bb;
    const float h = std::sqrt(1.0f - y * y);
    const glm::vec3 direction{std::cos(angle) * h, y, std::sin(angle) * h};
    // Cubing c makes large stars rare: c = 0.5 gives 3.125, while the upper end is just under 11.
    const float size = 2.0f + 9.0f * c * c * c;
    const std::uint32_t k = mix32(seed ^ i) % 6u;
    const glm::vec3 tint = k < 3 ? kStarTints[k] : glm::vec3(1.0f);
    const float brightness = 0.45f + 0.55f * unit_float(mix32(seed ^ (i * 7919u)));
    spawn_part(world, b.root, "Star", MeshKind::Sphere, placed(direction, glm::vec3(size)),
               glm::vec4(brightness * tint, 1.0f), true);
  }
  // The stars sit on a sphere far away; scaling after spawning keeps the
  // unit directions exact.
  for (zem_ecs::Entity star : zem_scene::children_of(world, b.root))
    if (auto t = world.get_mut<zem_scene::Transform>(star)) t->translation *= kStarRadius;

  const glm::vec3 giant{-1539.3843f, 483.8065f, -1495.402f};
  b.sun = spawn_part(world, b.root, "Sun", MeshKind::Sphere, placed({}, glm::vec3(150.0f)), {1.0f, 0.93f, 0.78f, 1.0f},
                     true);
  b.sun_halo = spawn_part(world, b.root, "Sun halo", MeshKind::Sphere, placed({}, glm::vec3(330.0f)),
                          {1.0f, 0.75f, 0.45f, 0.16f}, true);
  spawn_part(world, b.root, "Gas giant", MeshKind::Sphere, placed(giant, glm::vec3(560.0f)),
             {0.86f, 0.62f, 0.52f, 1.0f}, false);
  spawn_part(world, b.root, "Gas giant band", MeshKind::Sphere,
             placed({-1539.3843f, 513.8065f, -1495.402f}, {564.0f, 80.0f, 564.0f}), {0.62f, 0.42f, 0.5f, 1.0f}, false);
  spawn_part(world, b.root, "Gas giant rings", MeshKind::Torus,
             placed(giant, {1450.0f, 12.0f, 1450.0f}, glm::quat(0.9760691f, 0.1078028f, 0.02073261f, 0.1877175f)),
             {0.88f, 0.8f, 0.7f, 0.5f}, false);
  spawn_part(world, b.root, "Moon", MeshKind::Sphere, placed({1607.7507f, 964.6504f, -1332.1362f}, glm::vec3(110.0f)),
             {0.7f, 0.72f, 0.78f, 1.0f}, false);
  return b;
}

void update_backdrop(const Backdrop& backdrop, zem_ecs::World& world, const glm::vec3& eye) {
  // This fallback stands when there is no directional light, or when the first one found has no
  // GlobalTransform.
  glm::vec3 direction{0.4f, 0.6f, 0.3f};
  for (const auto& [e, light] : world.iter<zem_gamesys::Light>()) {
    if (light.kind != zem_gamesys::LightKind::Directional) continue;
    if (auto g = world.get<zem_scene::GlobalTransform>(e)) {
      glm::mat3 rotation(g->matrix);
      // Normalising the columns takes the light's scale out of the matrix and leaves its rotation.
      for (int c = 0; c < 3; ++c) rotation[c] = glm::normalize(rotation[c]);
      // The light shines along its local -Z, so the sun lies the opposite way.
      direction = -(rotation * glm::vec3(0.0f, 0.0f, -1.0f));
    }
    break;
  }
  direction = glm::normalize(direction);
  // The children's translations are relative to the root, so moving it alone keeps the whole sky
  // at a fixed distance from the eye.
  set_translation(world, backdrop.root, eye);
  set_translation(world, backdrop.sun, kSunDistance * direction);
  set_translation(world, backdrop.sun_halo, kSunDistance * direction);
}

}  // namespace zem_voxel
