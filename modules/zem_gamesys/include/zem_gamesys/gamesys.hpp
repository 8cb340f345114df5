// The gamesys module: the rules other modules apply to game objects (which
// camera views the scene, which shadow settings apply), its per-frame
// bookkeeping systems. Its module entry is in module.hpp.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/shadow.hpp"

namespace zem_core {
class App;
}

namespace zem_gamesys {

// The roots in root order, each followed by its descendants depth first in
// Children order. "The first" object of a kind is the first in this order.
std::vector<zem_ecs::Entity> hierarchy_order(const zem_ecs::World& world);

// The first entity in hierarchy order with an active Camera, active in the
// hierarchy and without the "Camera" feature switched off.
std::optional<zem_ecs::Entity> active_camera(const zem_ecs::World& world);

// The first ShadowSettings in hierarchy order on an entity active in the
// hierarchy whose "ShadowSettings" feature is on; else the defaults.
shadow::ShadowSettings scene_shadow_settings(const zem_ecs::World& world);

// The entity's ShadowCaster, or the default caster when it has none or its
// "Shadows" feature is off.
shadow::ShadowCaster shadow_caster_of(const zem_ecs::World& world, zem_ecs::Entity entity);

// A script's text for a light's shadow technique: only ASCII letters and
// digits count, lowercased ("Ray-Traced" is "raytraced"); none when unknown.
std::optional<ShadowTechnique> parse_shadow_technique(std::string_view text);

// Systems. Empties SceneEvents, keeping its capacity.
void clear_scene_events(zem_ecs::World& world);
// Keeps the debug lines whose expiry is not earlier than Time's elapsed.
void debug_draw_expire(zem_ecs::World& world);
// Advances every present, enabled Model clock by max(speed, 0) x delta.
void animation_clocks(zem_ecs::World& world);

}  // namespace zem_gamesys
