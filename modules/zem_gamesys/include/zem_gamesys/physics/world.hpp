// The physics world as the rest of the engine sees it: an owned object
// behind an interface (the concrete one is zem_collider::ColliderWorld), and
// the contacts and trigger overlaps of the latest step.
//
//   if (auto physics = world.try_resource<PhysicsWorld>())
//     if (auto hit = physics->cast_ray_all_layers(origin, down, self, 10.0f)) ...
//
// Queries take shared access, commands exclusive access. A module that needs
// the concrete world takes the resource out (zem_ecs::ResourceScope), asks
// `as<ColliderWorld>()` and puts it back.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/type_key.hpp"

namespace zem_gamesys::physics {

using zem_ecs::Entity;

// The first thing a ray meets; `distance` is along the unit direction.
struct RayHit {
  Entity entity;
  float distance = 0.0f;
  glm::vec3 point{0.0f};   // world space
  glm::vec3 normal{0.0f};  // world space; zero when the ray starts inside
  friend bool operator==(const RayHit&, const RayHit&) = default;
};

// The first thing a swept ball meets; the normal points from the hit
// collider back towards the ball.
struct ShapeHit {
  Entity entity;
  float distance = 0.0f;
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f};
  friend bool operator==(const ShapeHit&, const ShapeHit&) = default;
};

// Bits of the query layer mask: bit n selects the colliders of layer n
// (layers 31 and above share bit 31); terrains belong to every bit.
inline constexpr std::uint32_t kAllLayers = 0xffffffffu;

class PhysicsWorld {
public:
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::PhysicsWorld";

  // What a concrete physics world implements. Directions need not be unit
  // length: casts normalise them and answer nothing for a zero or
  // non-finite direction.
  class Interface {
  public:
    virtual ~Interface() = default;
    // Identity of the concrete class.
    virtual zem_ecs::TypeKey type_id() const = 0;

    // True when the entity's body is dynamic and the world steps it (not
    // while physics is off for the world or the entity).
    virtual bool simulates(Entity entity) const = 0;

    // Velocities of the entity's body; none without one.
    virtual std::optional<glm::vec3> linear_velocity(Entity entity) const = 0;
    virtual void set_linear_velocity(Entity entity, glm::vec3 velocity) = 0;
    virtual std::optional<glm::vec3> angular_velocity(Entity entity) const = 0;
    virtual void set_angular_velocity(Entity entity, glm::vec3 velocity) = 0;
    // At the centre of mass; dynamic bodies only.
    virtual void apply_impulse(Entity entity, glm::vec3 impulse) = 0;
    // Acts during the steps of the current frame only.
    virtual void add_force(Entity entity, glm::vec3 force) = 0;

    // cast_ray over every layer.
    std::optional<RayHit> cast_ray_all_layers(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                              float max_distance) const {
      return cast_ray(origin, direction, excluded, kAllLayers, max_distance);
    }
    // The nearest solid collider (triggers skipped) of the mask's layers.
    virtual std::optional<RayHit> cast_ray(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                           std::uint32_t mask, float max_distance) const = 0;
    // Entities whose colliders (triggers too) a ball overlaps; sorted, each once.
    virtual std::vector<Entity> overlap_query(glm::vec3 centre, std::optional<Entity> excluded, std::uint32_t mask,
                                              float radius) const = 0;
    // The nearest solid collider a ball meets moving along the direction.
    virtual std::optional<ShapeHit> cast_shape(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                               std::uint32_t mask, float radius, float max_distance) const = 0;
    // Entities in contact or trigger overlap with the entity; sorted.
    virtual std::vector<Entity> touching_entities(Entity entity) const = 0;

    // Gravity scale 0 while suspended; restored to the body's own.
    virtual void suspend_gravity(Entity entity, bool suspend) = 0;
    virtual glm::vec3 gravity() const = 0;
    virtual void set_gravity(glm::vec3 gravity) = 0;
  };

  explicit PhysicsWorld(std::unique_ptr<Interface> object) : object_(std::move(object)) {}

  Interface& object() { return *object_; }
  const Interface& object() const { return *object_; }
  Interface* operator->() { return object_.get(); }
  const Interface* operator->() const { return object_.get(); }

  // The concrete object when it is a T, else null.
  template <typename T>
  T* as() {
    return object_->type_id() == zem_ecs::type_key<T>() ? static_cast<T*>(object_.get()) : nullptr;
  }
  template <typename T>
  const T* as() const {
    return object_->type_id() == zem_ecs::type_key<T>() ? static_cast<const T*>(object_.get()) : nullptr;
  }

private:
  std::unique_ptr<Interface> object_;
};

// Unit direction of a cast given by a script: refused, with a message
// naming the value, when it has no direction (zero, infinite or NaN).
zem::Result<glm::vec3> normalized_direction(glm::vec3 direction);

// One contact or trigger overlap that began or ended.
struct CollisionEvent {
  Entity a;  // owner of the first collider of the pair
  Entity b;
  glm::vec3 point{0.0f};   // deepest contact point; zero for trigger and ended events
  glm::vec3 normal{0.0f};  // unit, from a towards b; zero for trigger and ended events
  float impulse = 0.0f;    // sum of the pair's normal impulses; zero for trigger and ended events
  bool started = false;
  bool trigger = false;
  friend bool operator==(const CollisionEvent&, const CollisionEvent&) = default;
};

// The events of the most recent collision step, in order.
struct CollisionEvents {
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::CollisionEvents";
  std::vector<CollisionEvent> events;
};

}  // namespace zem_gamesys::physics
