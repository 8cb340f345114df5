// The physics world on the rigid-body engine: it mirrors the Collider,
// RigidBody and colliding Terrain components into engine bodies, steps them
// with a fixed time step, writes dynamic bodies back into the transforms and
// reports the contacts and trigger overlaps that began or ended.
//
// Each entity has at most one body with one collider. Layers do not keep
// colliders from touching; they only select what the queries see. Without
// `enabled` no RigidBody is honoured: every collider (terrains apart)
// becomes a body that follows its entity, and gravity is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_core/app.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/physics/world.hpp"

namespace zem_collider {

using zem_ecs::Entity;
using zem_gamesys::physics::CollisionEvent;
using zem_gamesys::physics::PhysicsWorld;
using zem_gamesys::physics::RayHit;
using zem_gamesys::physics::ShapeHit;

// A command for one body; vectors in world space.
struct BodyCommand {
  enum Kind : std::uint32_t { SetLinearVelocity = 0, SetAngularVelocity = 1, ApplyImpulse = 2, AddForce = 3 };
  std::uint32_t kind = SetLinearVelocity;
  glm::vec3 vector{0.0f};
  friend bool operator==(const BodyCommand&, const BodyCommand&) = default;
};

// The engine state, defined in the implementation.
struct ColliderEngine;

class ColliderWorld final : public PhysicsWorld::Interface {
public:
  static constexpr std::string_view kTypeName = "zem_collider::ColliderWorld";

  ColliderWorld();
  ~ColliderWorld() override;
  ColliderWorld(const ColliderWorld&) = delete;
  ColliderWorld& operator=(const ColliderWorld&) = delete;

  // Seconds per engine step; the project's rate gives 1 / clamp(rate, 10, 1000).
  float time_step = 1.0f / 60.0f;
  // RigidBody components are honoured and gravity acts.
  bool enabled = false;

  // ---- PhysicsWorld ----
  zem_ecs::TypeKey type_id() const override { return zem_ecs::type_key<ColliderWorld>(); }
  bool simulates(Entity entity) const override { return is_dynamic(entity); }
  std::optional<glm::vec3> linear_velocity(Entity entity) const override;
  void set_linear_velocity(Entity entity, glm::vec3 velocity) override;
  std::optional<glm::vec3> angular_velocity(Entity entity) const override;
  void set_angular_velocity(Entity entity, glm::vec3 velocity) override;
  void apply_impulse(Entity entity, glm::vec3 impulse) override;
  void add_force(Entity entity, glm::vec3 force) override;
  std::optional<RayHit> cast_ray(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                 std::uint32_t mask, float max_distance) const override;
  std::vector<Entity> overlap_query(glm::vec3 centre, std::optional<Entity> excluded, std::uint32_t mask,
                                    float radius) const override;
  std::optional<ShapeHit> cast_shape(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                     std::uint32_t mask, float radius, float max_distance) const override;
  std::vector<Entity> touching_entities(Entity entity) const override;
  void suspend_gravity(Entity entity, bool suspend) override;
  glm::vec3 gravity() const override;
  void set_gravity(glm::vec3 gravity) override;

  // ---- The phases of one collision step ----

  // Makes the engine match the components: builds, updates, rebuilds and
  // removes bodies, then applies the commands queued for bodies that now
  // exist (the others are dropped).
  void sync_bodies(zem_ecs::World& world);
  // Runs the fixed steps that dt makes due (at most five) and returns the
  // contacts and overlaps that began or ended, including the pairs ended
  // because a partner lost its body since the last step.
  std::vector<CollisionEvent> step_world(float dt);
  // Moves the entities of dynamic bodies to where the engine put them.
  void write_back_transforms(zem_ecs::World& world);
  // Removes the entity's body; its touching pairs end (reported by the
  // next step_world).
  void remove_entity_objects(Entity entity);
  // Removes every body and record, queued command and pending event;
  // gravity, time_step and enabled stay.
  void clear_world();
  // Applies a command now, or queues it until the entity's body exists.
  void apply_body_command(Entity entity, BodyCommand command);

  // ---- Inspection ----
  bool has_body(Entity entity) const;
  std::size_t body_count() const;
  // A fresh number for every build of the entity's objects; none without.
  std::optional<std::uint64_t> build_id(Entity entity) const;
  bool is_dynamic(Entity entity) const;
  float accumulator() const;
  std::size_t pending_command_count() const;

private:
  std::unique_ptr<ColliderEngine> engine_;
};

// Synchronise, step, write back, and publish the events in CollisionEvents.
void collision_step(zem_ecs::World& world);

// Synchronise only: the bodies of the objects present exist before the
// scripts start, so that their queries see the scene as loaded.
void collision_sync(zem_ecs::World& world);

// Empties the physics world (settings kept) and CollisionEvents.
void reset_physics(zem_ecs::World& world);

}  // namespace zem_collider
