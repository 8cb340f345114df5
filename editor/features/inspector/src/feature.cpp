// The inspector feature's rows over its free functions: the Inspector
// panel, the built-in cards in the body's order and the Add component
// menu's built-in entries.
#include "zem_editor_inspector/feature.hpp"

#include <string_view>

#include "inspector_cards.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;

// One row is enough: inspector_panel itself draws either the selected object's cards or the notice
// that nothing is selected.
constexpr PanelSpec kInspectorPanels[] = {
    {.title = "Inspector",
     .mark = "view_2",
     .slot = PanelSlot::Right,
     .order = 30,
     .sizes = {300.0f, 240.0f, 520.0f},
     .draw = inspector_panel,
     .dock = "inspector_tab",
     .gives_way_to_document = true,
     .shown_by_default = true},
};

// The body's order; other features' cards stand between them by order:
// the rig's first (10) and its volume card after the object's own sections
// (115), the terrain after those (120), the Circuit components last (200).
constexpr CardSpec kInspectorCards[] = {
    {.order = 20, .header = "Object", .mark = "inspector_enabled", .draw = object_header_card},
    {.order = 30, .header = "Transform", .mark = "section_transform", .draw = transform_card},
    {.order = 40, .header = "Model", .mark = "section_model", .draw = model_card},
    {.order = 50, .header = "Sprite", .mark = "section_sprite", .draw = sprite_card},
    {.order = 60, .header = "Particle Emitter", .mark = "section_particles", .draw = particle_emitter_card},
    {.order = 70, .header = "Fog Emitter", .mark = "section_fog", .draw = fog_emitter_card},
    {.order = 80, .header = "Camera", .mark = "section_camera", .draw = camera_card},
    {.order = 90, .header = "Light", .mark = "section_light", .draw = light_card},
    {.order = 100, .header = "Shadows", .mark = "section_shadow_caster", .draw = shadow_caster_card},
    {.order = 110, .header = "Shadow Settings", .mark = "section_shadow_settings", .draw = shadow_settings_card},
    {.order = 130, .header = "Collider", .mark = "section_collider", .draw = collider_card},
    {.order = 140, .header = "Physics", .mark = "section_rigid_body", .draw = physics_card},
    {.order = 150, .header = "Path", .mark = "section_path", .draw = path_card},
    {.order = 160, .header = "Audio Source", .mark = "section_audio", .draw = audio_card},
    {.order = 170, .header = "Post-Processing Volume", .mark = "section_post_volume", .draw = post_volume_card},
    {.order = 180, .header = "Diagram", .mark = "section_diagram", .draw = diagram_card},
    {.order = 190, .header = "Script", .mark = "section_script", .draw = script_card},
};

// ---------------------------------------------------------------- components

World& world_of(EditorContext& ctx) { return ctx.world(); }
// Dereferences the selection without a check, which is undefined when nothing is selected. Entries
// that use it may run only while an object is selected.
Entity object_of(const EditorContext& ctx) { return *ctx.doc().selection; }

// Each component type gives a plain function of its own, which a table row can hold as its test
// for whether the selected object already has the component.
template <typename T>
bool selection_has(const EditorContext& ctx) {
  return ctx.world().has<T>(object_of(ctx));
}

// An entry that inserts one starting value.
template <auto Make>
void insert_made(EditorContext& ctx) {
  // The maker is a template argument and not a captured value, so every instance is a plain
  // function that fits the table. It suits entries that need nothing but a starting value; those
  // that read the object or change more use a lambda.
  world_of(ctx).insert(object_of(ctx), Make());
}

// Two groups: what the object is and does, then its physics and its part
// of the world. The Diagram's entry (70) stands between Light and Script.
constexpr std::string_view kObjectGroup = "Object";
// The World entries are numbered from 110, above every Object entry, so both groups stay together
// when sorted by that number.
constexpr std::string_view kWorldGroup = "World";

// Each row holds the label, the mark, the group, the test for an existing component, the action
// and the order. The lambdas capture nothing, so they convert to function pointers and the table
// can be constexpr. Steps of ten leave room for entries from other features.
constexpr ComponentSpec kInspectorComponents[] = {
    {"Model", "add_model", kObjectGroup, selection_has<zem_gamesys::Model>,
     [](EditorContext& ctx) { add_default_model(world_of(ctx), object_of(ctx)); }, 10},
    {"Sprite", "add_sprite", kObjectGroup, selection_has<zem_gamesys::Sprite>, insert_made<default_sprite>, 20},
    {"Camera", "add_camera", kObjectGroup, selection_has<zem_gamesys::Camera>, insert_made<default_camera>, 30},
    {"Particle Emitter", "add_particle_emitter", kObjectGroup, selection_has<zem_gamesys::particles::ParticleEmitter>,
     insert_made<default_particle_emitter>, 40},
    {"Fog Emitter", "add_fog_emitter", kObjectGroup, selection_has<zem_gamesys::fog::FogEmitter>,
     insert_made<default_fog_emitter>, 50},
    {"Light", "add_light", kObjectGroup, selection_has<zem_gamesys::Light>, insert_made<default_light>, 60},
    {"Script", "add_script", kObjectGroup, selection_has<zem_gamesys::Script>, insert_made<default_script>, 80},
    {"⬚ Collider only (touch / trigger)", "add_collider", kWorldGroup, selection_has<zem_gamesys::physics::Collider>,
     [](EditorContext& ctx) {
       World& world = world_of(ctx);
       const Entity object = object_of(ctx);
       // The starting collider depends on the shape the object shows. Without a model the optional
       // stays empty, and default_collider gets it in that state.
       std::optional<zem_gamesys::MeshKind> mesh;
       if (auto model = world.get<zem_gamesys::Model>(object)) mesh = model->mesh;
       // Inserts the collider alone, without a rigid body; the Physics entry below is the one that
       // adds a body. collider_card offers that step later for an object with only a collider.
       world.insert(object, default_collider(mesh));
     },
     110},
    {"⚛ Physics (rigid body + collider)", "add_physics", kWorldGroup, selection_has<zem_gamesys::physics::RigidBody>,
     [](EditorContext& ctx) { add_physics_body(world_of(ctx), object_of(ctx)); }, 120},
    {"⛰ Terrain", "add_terrain", kWorldGroup, selection_has<zem_gamesys::terrain::Terrain>,
     [](EditorContext& ctx) { add_generated_terrain(world_of(ctx), object_of(ctx)); }, 130},
    {"✨ Post-Processing Volume", "add_post_volume", kWorldGroup, selection_has<zem_gamesys::post::PostVolume>,
     insert_made<default_post_volume>, 140},
    {"🌓 Shadow Settings (scene)", "add_shadow_settings", kWorldGroup,
     selection_has<zem_gamesys::shadow::ShadowSettings>, insert_made<default_shadow_settings>, 150},
    {"♪ Audio Source", "add_audio_source", kWorldGroup, selection_has<zem_gamesys::audio::AudioSource>,
     [](EditorContext& ctx) { add_audio_source(world_of(ctx), object_of(ctx)); }, 160},
    // The path is sketched in the Canvas tool.
    {"✏ Path (sketch in Canvas)", "add_path", kWorldGroup, selection_has<zem_gamesys::physics::PathFollow>,
     [](EditorContext& ctx) {
       // The path component goes in first, then canvas mode is turned on, so the user arrives in
       // the tool with a path already on the object. The sketch request in path_card sets the same
       // flag.
       world_of(ctx).insert(object_of(ctx), default_path_follow());
       ctx.doc().canvas_mode = true;
     },
     170},
};

// The overload is chosen by the row type of each table. The tables have static storage, so their
// rows stay valid for the whole run. Cards and components carry order numbers, so the sequence of
// these calls does not decide where they appear.
void install_inspector(FeatureRegistry& registry) {
  registry.add(kInspectorPanels);
  registry.add(kInspectorCards);
  registry.add(kInspectorComponents);
}

}  // namespace

// Only names the feature and hands over the install function. Nothing is registered until that
// function is called with a registry, and the tables stay private to this source.
EditorFeature inspector_feature() { return {"inspector", {}, install_inspector}; }

}  // namespace zem_editor
