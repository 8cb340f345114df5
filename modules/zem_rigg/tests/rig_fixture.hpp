// A World with the scene hierarchy and the rig resources, and helpers to
// build small rigs.
#pragma once

#include <glm/gtc/quaternion.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace rig_test {

using zem_ecs::Entity;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;
using zem_scene::Transform;

inline Transform at(float x, float y, float z) {
  Transform t;
  t.translation = {x, y, z};
  return t;
}

inline glm::vec3 world_position(const zem_ecs::World& world, Entity e) {
  return glm::vec3(world.get<zem_scene::GlobalTransform>(e)->matrix[3]);
}

struct RigWorld {
  zem_ecs::World world;
  RigWorld() {
    world.insert_resource(zem_rigg::RigRuntime{});
    world.insert_resource(zem_render::draw::Deformed{});
    world.insert_resource(zem_rigg::RigPreview{});
  }
  // A rig with a built-in Model shape at `place`.
  Entity rig(const Transform& place = {}, zem_gamesys::MeshKind mesh = zem_gamesys::MeshKind::Cube) {
    Entity e = zem_scene::spawn_named(world, "Rigged", place);
    zem_gamesys::Model model;
    model.mesh = mesh;
    world.insert(e, model);
    world.insert(e, zem_gamesys::rig::Rig{});
    return e;
  }
  const zem_render::draw::DeformedMesh* deformed(Entity e) {
    auto d = world.try_resource<zem_render::draw::Deformed>();
    auto it = d->meshes.find(e);
    return it == d->meshes.end() ? nullptr : &it->second;
  }
  void frame() {
    zem_scene::propagate_transforms(world);
    zem_rigg::deform_rigs(world);
  }
};

}  // namespace rig_test
