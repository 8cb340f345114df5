// A small scene of post volumes for the tests.
#pragma once

#include <glm/gtc/quaternion.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_post::testing {

using zem_gamesys::post::Override;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::VolumeAffect;
using zem_gamesys::post::VolumeShape;

// A volume with every group Inherit except its colour saturation.
inline PostVolume saturation_volume(VolumeShape shape, float saturation, std::int32_t priority = 0, float weight = 1.0f,
                                    float blend = 2.0f, VolumeAffect affect = VolumeAffect::Camera) {
  PostVolume v;
  v.shape = shape;
  v.affect = affect;
  v.priority = priority;
  // Weight and blend distance are stored unclamped, so tests can pass values such as 1.7 or -2 and
  // see how evaluation treats them.
  v.weight = weight;
  v.blend_distance = blend;
  v.effects.color.mode = Override::On;
  v.effects.color.saturation = saturation;
  return v;
}

// The defaults describe a unit cube at the origin, whose faces lie at 0.5.
struct Placement {
  glm::vec3 position{0.0f};
  glm::vec3 scale{1.0f};
  // glm takes w first, so this is the identity rotation.
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

inline zem_ecs::Entity place(zem_ecs::World& world, const PostVolume& volume, const Placement& at = {}) {
  // Transform takes the rotation before the scale, while Placement lists the scale first.
  const auto e = zem_scene::spawn_named(world, "volume", zem_scene::Transform{at.position, at.rotation, at.scale});
  (void)world.insert(e, volume);
  return e;
}

}  // namespace zem_post::testing
