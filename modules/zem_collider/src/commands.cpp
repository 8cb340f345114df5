// Body commands, gravity and the settings of the world.
#include <cmath>

#include "engine.hpp"

namespace zem_collider {

namespace {}  // namespace

// The single path for body commands: the four setters below forward here, so a direct call and a
// queued one follow the same rules.
void ColliderWorld::apply_body_command(Entity entity, BodyCommand command) {
  ColliderEngine& eng = *engine_;
  BodyEntry* entry = eng.entry(entity);
  if (!entry) {
    // Queued unchecked and in call order; whether the body is dynamic and the vector finite is
    // tested when the command is applied to a real body.
    eng.pending_commands.emplace_back(entity, command);
    return;
  }
  btRigidBody& body = *entry->body;
  const glm::vec3 v = command.vector;
  const bool dynamic = entry->dynamic;
  // A non-finite vector would poison the body and then the entity's
  // transform; it is dropped like a command for a body that cannot move.
  const bool usable = dynamic && finite(v);
  switch (command.kind) {
    // Locked axes keep their zero velocity: the engine masks forces and
    // impulses by axis but takes a set velocity as it is.
    case BodyCommand::SetLinearVelocity:
    case BodyCommand::SetAngularVelocity: {
      const bool linear = command.kind == BodyCommand::SetLinearVelocity;
      // A factor of 0 on an axis clears that component: with factors (1, 0, 1), a velocity of (3,
      // 4, 5) becomes (3, 0, 5).
      const glm::vec3 masked = v * to_glm(linear ? body.getLinearFactor() : body.getAngularFactor());
      const glm::vec3 current = to_glm(linear ? body.getLinearVelocity() : body.getAngularVelocity());
      // Setting the velocity a body already has must not wake it; otherwise a script that writes
      // zero every frame would keep a resting body from sleeping.
      if (!usable || current == masked) break;
      if (linear)
        body.setLinearVelocity(to_bt(masked));
      else
        body.setAngularVelocity(to_bt(masked));
      // The engine does not move a sleeping body, and setting its velocity does not wake it.
      body.activate(true);
      break;
    }
    case BodyCommand::ApplyImpulse:
      if (usable && v != glm::vec3(0.0f)) {
        body.applyCentralImpulse(to_bt(v));
        body.activate(true);
      }
      break;
    case BodyCommand::AddForce: {
      // The force is only summed here; step_world applies the sum in every step of the frame, then
      // empties the map. Two forces of (0, 10, 0) act as (0, 20, 0), and a lasting force must be
      // added again each frame.
      glm::vec3& sum = eng.forced_entities[entity];
      if (usable && v != glm::vec3(0.0f)) {
        sum += v;
        body.activate(true);
      }
      break;
    }
    default:
      break;
  }
}

// None means the entity has no body; a velocity still waiting in the queue is not visible here.
std::optional<glm::vec3> ColliderWorld::linear_velocity(Entity entity) const {
  const BodyEntry* entry = engine_->entry(entity);
  if (!entry) return std::nullopt;
  return to_glm(entry->body->getLinearVelocity());
}

std::optional<glm::vec3> ColliderWorld::angular_velocity(Entity entity) const {
  const BodyEntry* entry = engine_->entry(entity);
  if (!entry) return std::nullopt;
  return to_glm(entry->body->getAngularVelocity());
}

void ColliderWorld::set_linear_velocity(Entity entity, glm::vec3 velocity) {
  apply_body_command(entity, {BodyCommand::SetLinearVelocity, velocity});
}
void ColliderWorld::set_angular_velocity(Entity entity, glm::vec3 velocity) {
  apply_body_command(entity, {BodyCommand::SetAngularVelocity, velocity});
}
void ColliderWorld::apply_impulse(Entity entity, glm::vec3 impulse) {
  apply_body_command(entity, {BodyCommand::ApplyImpulse, impulse});
}
void ColliderWorld::add_force(Entity entity, glm::vec3 force) {
  apply_body_command(entity, {BodyCommand::AddForce, force});
}

// Not queued: without a body the call has no effect. Ending the suspension restores the
// RigidBody's gravity scale, or 1 when there is no RigidBody or its scale is not finite.
void ColliderWorld::suspend_gravity(Entity entity, bool suspend) {
  BodyEntry* entry = engine_->entry(entity);
  if (!entry) return;
  float target = 0.0f;
  if (!suspend)
    target =
        entry->rigid_body && std::isfinite(entry->rigid_body->gravity_scale) ? entry->rigid_body->gravity_scale : 1.0f;
  // Repeating the same request neither wakes the body nor causes another pass over the gravity of
  // all dynamic bodies.
  if (std::abs(entry->gravity_scale - target) > 0.000001f) {
    if (!entry->body->isActive()) entry->body->activate(true);
    entry->gravity_scale = target;
    // step_world skips its gravity pass unless this flag is set or the world gravity changed, so
    // the new scale would not reach the body without it. There a scale of 2 turns -9.81 into
    // -19.62.
    engine_->gravity_dirty = true;
  }
}

glm::vec3 ColliderWorld::gravity() const { return engine_->gravity; }
// Needs no dirty flag, since step_world compares the gravity with the one it last applied. While
// the world is disabled the value is kept and returned, but zero is applied.
void ColliderWorld::set_gravity(glm::vec3 gravity) { engine_->gravity = gravity; }

}  // namespace zem_collider
