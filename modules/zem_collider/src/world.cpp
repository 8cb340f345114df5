// The world object's life, inspection, and the collider module's system.
#include "engine.hpp"
#include "zem_collider/module.hpp"
#include "zem_core/time.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_scene/transform.hpp"

#include <algorithm>

namespace zem_collider {

using zem_gamesys::physics::CollisionEvents;

ColliderWorld::ColliderWorld() : engine_(std::make_unique<ColliderEngine>()) {}
// Defined here because unique_ptr needs the complete ColliderEngine type to delete it.
ColliderWorld::~ColliderWorld() = default;

void ColliderWorld::remove_entity_objects(Entity entity) { engine_->remove_objects(entity, true); }

// Drops every body without queuing contact-ended events. Gravity, time step and the enabled flag
// stay as they were.
void ColliderWorld::clear_world() {
  ColliderEngine& eng = *engine_;
  // Entities are copied first, since remove_objects erases from the map this loop walks.
  std::vector<Entity> all;
  for (const auto& [e, entry] : eng.bodies) all.push_back(e);
  for (Entity e : all) eng.remove_objects(e, false);
  eng.touching_pairs.clear();
  eng.removed_pair_events.clear();
  eng.pending_commands.clear();
  eng.forced_entities.clear();
  eng.accumulator = 0.0f;
}

bool ColliderWorld::has_body(Entity entity) const { return engine_->entry(entity) != nullptr; }
std::size_t ColliderWorld::body_count() const { return engine_->bodies.size(); }
// A rebuild gives the entity a new number while a mere pose update keeps it, so comparing two
// results shows whether the body was replaced.
std::optional<std::uint64_t> ColliderWorld::build_id(Entity entity) const {
  const BodyEntry* entry = engine_->entry(entity);
  if (!entry) return std::nullopt;
  return entry->build_id;
}
bool ColliderWorld::is_dynamic(Entity entity) const {
  const BodyEntry* entry = engine_->entry(entity);
  return entry && entry->dynamic;
}
float ColliderWorld::accumulator() const { return engine_->accumulator; }
std::size_t ColliderWorld::pending_command_count() const { return engine_->pending_commands.size(); }

void install_collider(zem_core::App& app) {
  app.world.insert_resource(PhysicsWorld(std::make_unique<ColliderWorld>()));
  app.world.insert_resource(CollisionEvents{});
  app.add_system(zem_core::Stage::PreUpdate, "collision_sync", true, [](zem_core::App& a) { collision_sync(a.world); });
  app.add_system(zem_core::Stage::Update, "collision_step", true, [](zem_core::App& a) { collision_step(a.world); });
}

// Transforms are propagated first because sync_bodies reads GlobalTransform.
void collision_sync(zem_ecs::World& world) {
  zem_scene::propagate_transforms(world);
  zem_ecs::ResourceScope<PhysicsWorld> physics(world);
  if (!physics) return;
  if (ColliderWorld* cw = physics->as<ColliderWorld>()) cw->sync_bodies(world);
}

void collision_step(zem_ecs::World& world) {
  const float dt = world.resource<zem_core::Time>()->delta;
  zem_scene::propagate_transforms(world);
  std::vector<CollisionEvent> events;
  {
    zem_ecs::ResourceScope<PhysicsWorld> physics(world);
    if (!physics) return;
    ColliderWorld* cw = physics->as<ColliderWorld>();
    if (!cw) return;
    // Syncs again although PreUpdate already did, so components changed since then reach their
    // bodies before the step.
    cw->sync_bodies(world);
    events = cw->step_world(dt);
    cw->write_back_transforms(world);
  }
  // Replaces the previous list, so events not read before the next step are lost.
  if (auto published = world.try_resource_mut<CollisionEvents>()) {
    published->events = std::move(events);
  } else {
    world.insert_resource(CollisionEvents{std::move(events)});
  }
}

void reset_physics(zem_ecs::World& world) {
  {
    zem_ecs::ResourceScope<PhysicsWorld> physics(world);
    if (physics)
      if (ColliderWorld* cw = physics->as<ColliderWorld>()) cw->clear_world();
  }
  if (auto published = world.try_resource_mut<CollisionEvents>()) published->events.clear();
}

// The rate is clamped to 10..1000 steps per second, which also rules out dividing by zero: 0 gives
// 0.1 s, 50 gives 0.02 s and 5000 gives 0.001 s.
float physics_time_step(std::uint32_t rate) {
  return 1.0f / static_cast<float>(std::clamp<std::uint32_t>(rate, 10, 1000));
}

// Changes nothing unless the PhysicsWorld resource exists and holds a ColliderWorld, so
// install_collider must have run before.
void write_physics_settings(zem_ecs::World& world, const zem_resource::PhysicsSection& physics) {
  zem_ecs::ResourceScope<PhysicsWorld> scope(world);
  if (!scope) return;
  ColliderWorld* collider = scope->as<ColliderWorld>();
  if (!collider) return;
  collider->set_gravity(glm::vec3(physics.gravity[0], physics.gravity[1], physics.gravity[2]));
  collider->time_step = physics_time_step(physics.rate);
  // While this is false, sync_bodies passes on no RigidBody, so non-terrain bodies that had one
  // are rebuilt as kinematic at the next sync and follow their entities. Switching it back on
  // rebuilds them again.
  collider->enabled = physics.enabled;
}

zem_core::Module collider_module() { return {"collider", kColliderRequires, install_collider, reset_physics}; }

zem_core::Module physics_module(const zem_resource::PhysicsSection& physics) {
  // Captures the section by value, as the install function may run after the caller's reference is
  // gone.
  return {"physics", kPhysicsRequires, [physics](zem_core::App& app) { write_physics_settings(app.world, physics); }};
}

}  // namespace zem_collider
