/*
 * Gives new components their starting values and draws the Add component menu. The default
 * functions build a value and touch no world; the actions further down insert such a value on an
 * object. Two of the actions look at the object first: a physics body takes its collider shape
 * from the object's Model mesh, and an audio source starts without 3D sound on a camera. The menu
 * itself knows no component by name: it walks the registry's rows, runs the add of a chosen one at
 * once, and then lets the component sources draw their own entries.
 */
#include "zem_editor_inspector/add_component.hpp"

#include <string>

#include <imgui.h>

#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;

// An object without a Model yields nullopt, which default_collider hands on to
// default_collider_shape, so the choice of shape for a missing mesh is made there and not here.
std::optional<zem_gamesys::MeshKind> model_mesh(const World& world, Entity object) {
  if (auto model = world.get<zem_gamesys::Model>(object)) return model->mesh;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- starting values

zem_gamesys::Model default_model() {
  // The initialisers must stay in the order in which the struct declares its fields, because C++
  // rejects designated initialisers that are out of order. The same holds for the other defaults
  // below.
  return zem_gamesys::Model{.mesh = zem_gamesys::MeshKind::Cube,
                            .mesh_asset = {},
                            .animation = {},
                            .animation_speed = 1.0f,
                            .animation_loop = true,
                            .animation_enabled = true,
                            .color = {0.76f, 0.66f, 1.0f, 1.0f},
                            .texture = {},
                            .fragment_shader = {},
                            .unlit = false,
                            .visible = true,
                            .clock = std::nullopt};
}

zem_gamesys::Sprite default_sprite() {
  return zem_gamesys::Sprite{.size = {1.0f, 1.0f},
                             .color = {1.0f, 1.0f, 1.0f, 1.0f},
                             .texture = {},
                             .flip_x = false,
                             .flip_y = false,
                             .visible = true};
}

zem_gamesys::Camera default_camera() {
  // The near plane has to stay above zero, since a perspective projection breaks down at zero. The
  // far to near ratio is 500 / 0.05 = 10000; a much smaller near value would cost depth precision
  // in the distance.
  return zem_gamesys::Camera{.projection = zem_gamesys::Perspective{.fov_y = 50.0f, .near = 0.05f, .far = 500.0f},
                             .clear_color = {0.063f, 0.063f, 0.09f, 1.0f},
                             .active = true};
}

zem_gamesys::particles::ParticleEmitter default_particle_emitter() {
  // The direction is a unit vector along +Y while gravity points along -Y, so the two work against
  // each other. If rate counts per second and lifetime is in seconds, about 24 * 1.25 = 30
  // particles are alive at once, which is the figure to watch when changing either.
  return zem_gamesys::particles::ParticleEmitter{.enabled = true,
                                                 .rate = 24.0f,
                                                 .burst = 0,
                                                 .lifetime = 1.25f,
                                                 .speed = 2.0f,
                                                 .direction = {0.0f, 1.0f, 0.0f},
                                                 .spread_degrees = 25.0f,
                                                 .gravity = {0.0f, -2.0f, 0.0f},
                                                 .size = 0.15f,
                                                 .color = {1.0f, 0.65f, 0.25f, 1.0f},
                                                 .texture = {}};
}

zem_gamesys::fog::FogEmitter default_fog_emitter() {
  // Rate and lifetime multiply here too: read as per second and seconds, 10 * 8 gives about 80
  // puffs alive at once, so a longer lifetime raises the load as much as a higher rate.
  return zem_gamesys::fog::FogEmitter{.enabled = true,
                                      .kind = zem_gamesys::fog::FogKind::Mist,
                                      .rate = 10.0f,
                                      .burst = 8,
                                      .lifetime = 8.0f,
                                      .size = 2.8f,
                                      .size_variation = 0.35f,
                                      .drift = {0.15f, 0.05f, 0.0f},
                                      .turbulence = 0.25f,
                                      .density = 0.35f,
                                      .shadow_samples = 8,
                                      .shadow_softness = 1.0f,
                                      .color = {0.68f, 0.75f, 0.90f, 1.0f},
                                      .texture = {}};
}

zem_gamesys::Light default_light() {
  using namespace zem_gamesys;
  // Range and cone angle are filled in although the kind is Directional, which needs neither, so
  // usable values are already there when the kind is changed later.
  return Light{.kind = LightKind::Directional,
               .range = 12.0f,
               .cone_angle = 45.0f,
               .cast_shadows = true,
               .cast_rays = false,
               .cast_volumetric_shadows = false,
               .shadow_bias = 0.02f,
               .shadow_strength = 1.0f,
               .volumetric_shadow_strength = 1.0f,
               .color = {1.0f, 0.97f, 0.94f},
               .intensity = 1.0f,
               .shadow = LightShadow{.technique = ShadowTechnique::Inherit,
                                     .intensity = 1.0f,
                                     .max_distance = 0.0f,
                                     .extrusion_distance = 0.0f,
                                     .quality = ShadowQuality::High,
                                     .dynamic_updates = true,
                                     .static_caching = true,
                                     .caster_layers = 65535,
                                     .receiver_layers = 65535,
                                     .volume_bias = 0.01f,
                                     .debug = ShadowDebug::Off,
                                     .soft = SoftShadow{.enabled = false, .light_size = 0.25f, .samples = 4}}};
}

// With an empty path the Script section shows "None" as the file and, outside play, lists no
// fields until a file is chosen.
zem_gamesys::Script default_script() { return zem_gamesys::Script{.path = {}, .values = {}}; }

// The mesh only decides the shape; the other values are the same for each object. Pass nullopt for
// an object that has no Model.
zem_gamesys::physics::Collider default_collider(std::optional<zem_gamesys::MeshKind> mesh) {
  return zem_gamesys::physics::Collider{.shape = default_collider_shape(mesh),
                                        .offset = {0.0f, 0.0f, 0.0f},
                                        .trigger = false,
                                        .friction = 0.6f,
                                        .restitution = 0.1f,
                                        .layer = 0};
}

// The test fixture's kAddedBody spells out these same values, so a change here has to be made
// there as well.
zem_gamesys::physics::RigidBody default_rigid_body() {
  return zem_gamesys::physics::RigidBody{.kind = zem_gamesys::physics::BodyKind::Dynamic,
                                         .mass = 1.0f,
                                         .gravity_scale = 1.0f,
                                         .linear_damping = 0.0f,
                                         .angular_damping = 0.05f,
                                         .lock_rotation = false,
                                         .lock_2d = false,
                                         .ccd = false};
}

zem_gamesys::post::PostVolume default_post_volume() {
  using namespace zem_gamesys::post;
  // All seven effect groups start in this mode. The numbers beside it are the starting point for a
  // group once its mode is changed.
  const Override inherit = Override::Inherit;
  return PostVolume{
      .shape = VolumeShape::Box,
      .affect = VolumeAffect::Camera,
      .priority = 0,
      .blend_distance = 2.0f,
      .weight = 1.0f,
      .effects = PostEffects{
          .color = ColorFx{.mode = inherit, .saturation = 1.0f, .contrast = 1.0f, .temperature = 0.0f},
          .exposure = ExposureFx{.mode = inherit, .ev = 0.0f, .tonemap = Tonemap::Filmic},
          .glow = GlowFx{.mode = inherit, .threshold = 1.0f, .intensity = 0.8f, .radius = 0.6f},
          .focus = FocusFx{.mode = inherit, .distance = 10.0f, .range = 4.0f, .strength = 1.0f},
          .ambient = AmbientFx{.mode = inherit, .radius = 0.6f, .strength = 1.0f, .quality = AoQuality::Medium},
          .image = ImageFx{.mode = inherit, .fxaa = true, .sharpen = 0.3f},
          .fog = FogFx{.mode = inherit,
                       .density = 0.0f,
                       .tint = {1.0f, 1.0f, 1.0f},
                       .scattering = 0.0f,
                       .max_distance = 100.0f,
                       .shadow_samples = 12,
                       .shadow_strength = 1.0f,
                       .shadow_density = 1.0f}}};
}

zem_gamesys::shadow::ShadowSettings default_shadow_settings() {
  return zem_gamesys::shadow::ShadowSettings{.technique = zem_gamesys::SceneShadowTechnique::PerLight,
                                             .max_volume_lights = 4,
                                             .vertex_budget = 4194304,
                                             .caster_budget = 2048};
}

// The listener is the active camera, so a source on a camera has no useful distance to it; it
// starts non-spatial and falloff_gain gives it 1.0 everywhere. The distances are set regardless,
// so ticking the 3D box later starts from a valid range of 1 to 20.
zem_gamesys::audio::AudioSource default_audio_source(bool on_camera) {
  return zem_gamesys::audio::AudioSource{.clip = {},
                                         .volume = 1.0f,
                                         .pitch = 1.0f,
                                         .looping = false,
                                         .play_on_start = true,
                                         .spatial = !on_camera,
                                         .min_distance = 1.0f,
                                         .max_distance = 20.0f,
                                         .rolloff = zem_gamesys::audio::Rolloff::Inverse};
}

zem_gamesys::physics::PathFollow default_path_follow() {
  return zem_gamesys::physics::PathFollow{.points = {},
                                          .speed = 3.0f,
                                          .mode = zem_gamesys::physics::PathLoop::Once,
                                          .playing = true,
                                          .face_direction = true,
                                          .smooth = true};
}

zem_gamesys::terrain::Terrain generated_terrain() {
  // The heights vector must hold resolution * resolution samples, here 129 * 129 = 16641, so both
  // have to change together. 129 samples along a side make 128 cells, each 64 / 128 = 0.5 wide.
  zem_gamesys::terrain::Terrain terrain{.size = 64.0f,
                                        .resolution = 129,
                                        .heights = std::vector<float>(129u * 129u, 0.0f),
                                        .sand = {0.86f, 0.80f, 0.62f, 1.0f},
                                        .grass = {0.42f, 0.62f, 0.36f, 1.0f},
                                        .rock = {0.50f, 0.46f, 0.52f, 1.0f},
                                        .snow = {0.96f, 0.96f, 1.0f, 1.0f},
                                        .sand_height = -0.6f,
                                        .snow_height = 7.0f,
                                        .collide = true};
  // Works on the terrain in place, so the flat grid of zeros has to be allocated before this call.
  zem_gamesys::terrain::generate_terrain_heights(terrain, 1, 6.0f, 0.5f, 0.0f, 0.0f);
  return terrain;
}

// ---------------------------------------------------------------- actions

void add_default_model(World& world, Entity object) { world.insert(object, default_model()); }

// The body is inserted without a check for an existing one, but a Collider that is already there
// is kept, so a shape set by hand survives. Without one, a cube Model leads to the default shape
// for a cube.
void add_physics_body(World& world, Entity object) {
  world.insert(object, default_rigid_body());
  if (!world.has<zem_gamesys::physics::Collider>(object))
    world.insert(object, default_collider(model_mesh(world, object)));
}

void add_generated_terrain(World& world, Entity object) { world.insert(object, generated_terrain()); }

// The camera is looked for only at this moment; adding or removing a Camera later leaves the
// spatial flag as it is.
void add_audio_source(World& world, Entity object) {
  world.insert(object, default_audio_source(world.has<zem_gamesys::Camera>(object)));
}

// ---------------------------------------------------------------- menu

void add_component_menu(EditorContext& ctx) {
  const FeatureRegistry& registry = ctx.registry();
  const ComponentSpec* previous = nullptr;
  for (const ComponentSpec* row : registry.components()) {
    // Compares a row with its direct neighbour only, so rows of one group must stand together in
    // the registry: groups A, A, B draw one line, while A, B, A draw two. The first row has no
    // predecessor and gets no line above it.
    if (previous && previous->group != row->group) ImGui::Separator();
    previous = row;
    // Whether the object has the component is asked anew for each row on each frame. The add runs
    // inside the loop, so rows after the chosen one already see the changed object.
    if (component_menu_entry(row->label, row->mark, row->has(ctx))) row->add(ctx);
  }
  // No separator is drawn before these entries; a source that wants one has to draw it itself.
  for (const ComponentSource* source : registry.component_sources()) source->draw_entries(ctx);
}

}  // namespace zem_editor
