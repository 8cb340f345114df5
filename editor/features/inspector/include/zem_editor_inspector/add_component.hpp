// The Add component menu at the end of the inspector, drawn from the
// registry's component rows: the built-in components with fixed starting
// values, and what other features add (the Diagram, the project's
// Circuit components). The starting values are public because the search
// palette adds the same.
#pragma once

#include <optional>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/fog.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_editor {

// ---- Starting values ----

zem_gamesys::Model default_model();
zem_gamesys::Sprite default_sprite();
zem_gamesys::Camera default_camera();
zem_gamesys::particles::ParticleEmitter default_particle_emitter();
zem_gamesys::fog::FogEmitter default_fog_emitter();
zem_gamesys::Light default_light();
zem_gamesys::Script default_script();
// The shape follows the mesh of the object's Model (none: a unit box).
zem_gamesys::physics::Collider default_collider(std::optional<zem_gamesys::MeshKind> mesh);
zem_gamesys::physics::RigidBody default_rigid_body();
zem_gamesys::post::PostVolume default_post_volume();
zem_gamesys::shadow::ShadowSettings default_shadow_settings();
// Spatial unless the object is a camera (music and interface sounds).
zem_gamesys::audio::AudioSource default_audio_source(bool on_camera);
zem_gamesys::physics::PathFollow default_path_follow();
// 64 units a side, 129 samples, hills of seed 1, height 6, roughness 0.5.
zem_gamesys::terrain::Terrain generated_terrain();

// ---- Actions of the entries that do more than one insert ----

void add_default_model(zem_ecs::World& world, zem_ecs::Entity object);
// A RigidBody, and a Collider fitted to the model when the object has none.
void add_physics_body(zem_ecs::World& world, zem_ecs::Entity object);
void add_generated_terrain(zem_ecs::World& world, zem_ecs::Entity object);
void add_audio_source(zem_ecs::World& world, zem_ecs::Entity object);

// The entries, drawn into an open menu: the registry's component rows in
// their order, a separator between two groups, then what the component
// sources draw. An entry adds its component to the selection and closes the
// menu; the entries of components the selection has stay, disabled.
// Entries are marked "add_" + the component in lower case with "_" for
// spaces ("add_particle_emitter").
void add_component_menu(EditorContext& ctx);

}  // namespace zem_editor
