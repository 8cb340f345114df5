// The engine modules "collider" (the physics world and its step) and
// "physics" (the project's physics settings written into that world).
#pragma once

#include "zem_core/module.hpp"
#include "zem_resource/project.hpp"

namespace zem_core {
class App;
}

namespace zem_collider {

// Inserts a disabled physics world and empty CollisionEvents, and registers
// the play-only systems "collision_sync" in stage PreUpdate (bodies made
// before the scripts run) and "collision_step" in stage Update.
void install_collider(zem_core::App& app);

// Seconds per physics step for a rate of steps per second: 1 / clamp(rate,
// 10, 1000), the clamp on the integer.
float physics_time_step(std::uint32_t rate);

// Writes gravity, time step and enabled into the World's physics world when
// it holds a ColliderWorld; anything else is left alone, silently.
void write_physics_settings(zem_ecs::World& world, const zem_resource::PhysicsSection& physics);

inline constexpr std::string_view kColliderRequires[] = {"scene", "gamesys"};
inline constexpr std::string_view kPhysicsRequires[] = {"collider"};
// Stops by emptying the physics world (reset_physics).
zem_core::Module collider_module();
zem_core::Module physics_module(const zem_resource::PhysicsSection& physics);

}  // namespace zem_collider
