// The bodies of the inspector's built-in component sections. Each draws its
// rows into the current window while its card is open. Bodies given the
// World and an entity clone the component, edit the clone and store it back
// when a field differs (write_back); bodies given a working copy edit it in
// place and leave storing, inserting and removing to their host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/fog.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/shadow.hpp"

namespace zem_editor {

using Files = std::span<const std::string>;

// ---- Transform ----

// Position, Rotation (intrinsic X-Y-Z Euler degrees; the quaternion is
// rebuilt only when a number changed) and Scale. With `rig`, a Position edit
// drags the volume and its chain of parent volumes instead.
void transform_inspector(zem_ecs::World& world, zem_ecs::Entity object, std::optional<zem_ecs::Entity> rig);
// Intrinsic X-then-Y-then-Z angles of a rotation in degrees, y in -90..90.
glm::vec3 euler_degrees(const glm::quat& rotation);
// The rotation of intrinsic X-then-Y-then-Z angles in degrees.
glm::quat rotation_from_euler_degrees(const glm::vec3& degrees);

// ---- Model and Sprite ----

void model_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files model_files, Files image_files);
void sprite_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files);

// ---- Emitters ----

// One labelled number of an emitter: label with tooltip in a box of
// `label_width`, then a ranged drag field filling the row.
struct EmitterNumberRow {
  std::string_view label{};
  std::string_view tooltip{};
  double speed = 1.0;
  std::string_view suffix{};
  float min = 0.0f, max = 1.0f;
  float label_width = 62.0f;
};
void emitter_number_row(const EmitterNumberRow& row, float& value);
// The field rows of the emitters, edited in place.
void particle_emitter_section(Files image_files, zem_gamesys::particles::ParticleEmitter& emitter);
void fog_emitter_section(Files image_files, zem_gamesys::fog::FogEmitter& emitter);
// The emitter sections with "Emitting", "↻ Restart" and the live count;
// `restart` becomes whether "↻ Restart" was clicked (the host then drops the
// runtime state).
void particle_emitter_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files, bool& restart);
void fog_emitter_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files, bool& restart);
// What the host does after an emitter body whose restart flag is set.
void drop_particle_state(zem_ecs::World& world, zem_ecs::Entity object);
void drop_fog_state(zem_ecs::World& world, zem_ecs::Entity object);

// ---- Camera and Interface ----

void camera_inspector(zem_ecs::World& world, zem_ecs::Entity object);
// The interface document choice over a copy of the attachment's path.
void interface_attachment_inspector(std::string& asset, Files interface_files);
// "None", then one entry per file; true when a choice changed the text.
bool interface_choices(std::string& asset, Files interface_files);
// What the host does after the Interface body: an empty path removes the
// attachment, another path inserts it; nothing when it equals the stored one.
void store_interface_attachment(zem_ecs::World& world, zem_ecs::Entity object, const std::string& asset);

// ---- Light and shadows ----

void light_inspector(zem_ecs::World& world, zem_ecs::Entity object);
// The light's shadow block, edited in place in `light.shadow` (and
// `light.cast_shadows`), given the scene's effective shadow settings.
void light_shadow_settings(zem_gamesys::Light& light, const zem_gamesys::shadow::ShadowSettings& scene);
// Sixteen layer toggles over bits 0..15 of the mask under the id scope of
// `salt`; bits 16..31 stay. True when a toggle flipped.
bool layer_mask_field(const char* salt, std::uint32_t& mask);
bool layer_mask_buttons(const char* id, std::uint32_t& mask);
// The Technique and Debug lists of the shadow block; true when an entry
// other than the current one was chosen.
bool shadow_technique_choices(zem_gamesys::ShadowTechnique& technique);
bool shadow_debug_choices(zem_gamesys::ShadowDebug& debug);
// Cast, Receive and Layers over a copy (the object's ShadowCaster or the
// default); the note for a transparent model.
void shadow_caster_inspector(zem_ecs::World& world, zem_ecs::Entity object, zem_gamesys::shadow::ShadowCaster& caster);
// Technique, Lights, Budget (in MB of 65536 vertices) and Casters over a
// copy of the scene's shadow settings.
void shadow_settings_inspector(zem_gamesys::shadow::ShadowSettings& settings);
// The budget in whole megabytes, halves away from zero, within u32.
std::uint32_t vertex_budget_megabytes(std::uint32_t vertex_budget);

// ---- Audio Source ----

// What the host hands the Audio Source body and the requests it may set.
struct AudioSourceInputs {
  zem_ecs::Entity object;
  Files sound_files;
  std::optional<std::string> previewing;  // the preview sound while it plays
  bool game_playing = false;
  bool sound_playing = false;  // the object's voice sounds now
  std::optional<std::string> preview_request;
  std::optional<zem_gamesys::audio::SoundCommand> play_request;
};
void audio_source_inspector(zem_gamesys::audio::AudioSource& source, AudioSourceInputs& io);
// The gain of the source's 3D falloff at a distance, 0..1.
float falloff_gain(const zem_gamesys::audio::AudioSource& source, float distance);
// The curve of falloff_gain with the min and max markers.
void falloff_curve_preview(const zem_gamesys::audio::AudioSource& source);
// The inputs as the editor state has them this frame: the preview sound
// while the audio engine still plays it, play mode, and whether the object
// has a voice.
AudioSourceInputs audio_source_inputs(EditorState& state, zem_ecs::Entity object, Files sound_files);
// What the host does after the body: the copy stored when it differs, the
// play request queued as a SoundCommand, the preview request toggled.
void apply_audio_source(EditorState& state, zem_ecs::Entity object, const zem_gamesys::audio::AudioSource& source,
                        AudioSourceInputs& io);

// ---- Script ----

// What the host hands the Script body and the requests it may set.
struct ScriptSectionInputs {
  zem_ecs::Entity object;
  Files script_files;
  std::optional<std::string> open_request;
  bool new_script_request = false;
};
void script_section_body(EditorState& state, zem_gamesys::Script& script, ScriptSectionInputs& io);

// ---- Post-Processing Volume ----

// The mode row of one effect group: the caption, then "Inherit", "On"
// (marked "fx_<key>_on") and "Off"; a click applies at once. True when the
// mode is On after the row.
bool post_override_row(std::string_view caption, std::string_view key, zem_gamesys::post::Override& mode);
// One number of an effect group: a slider over [lower, upper] holding the
// value inside, shown with two decimals.
void post_slider_row(std::string_view caption, float& value, float lower, float upper);
// Shape, Affect, Priority and Blend, Weight, the hint, then the seven
// effect groups, each with its rows while it is On.
void post_volume_section_body(zem_gamesys::post::PostVolume& volume);
// Puts the image on the selected object's Sprite, else on its Model, and
// says so in the status line (or why nothing changed).
void apply_texture_to_selection(EditorState& state, std::string_view path);

// ---- Physics and Collider ----

// What the host hands the Physics body and the request it may set.
struct PhysicsSectionInputs {
  bool has_collider = false;
  std::optional<glm::vec3> velocity;  // while playing and the physics world knows the body
  bool world_settings_request = false;
};
void rigid_body_section_body(zem_gamesys::physics::RigidBody& body, PhysicsSectionInputs& io);
// "x, y, z  (speed u/s)", each with two decimals.
std::string velocity_text(const glm::vec3& velocity);
// The collider shape that fits a built-in mesh (a unit box without one).
zem_gamesys::physics::ColliderShape default_collider_shape(std::optional<zem_gamesys::MeshKind> mesh);
// The Shape drop-down's entries; a click sets the kind's starting sizes,
// also on the current kind. True when clicked.
bool collider_shape_list(zem_gamesys::physics::ColliderShape& shape);
// `model_mesh`: the mesh of the object's Model, none without one.
void collider_section_body(zem_gamesys::physics::Collider& collider, std::optional<zem_gamesys::MeshKind> model_mesh);

// ---- Path and Diagram ----

// `canvas_request` is set by "✏ Sketch".
void path_follow_section_body(zem_gamesys::physics::PathFollow& path, bool& canvas_request);
// The Graph choice over the diagram files and the button that flips
// `diagram_view`, labelled with the diagram action's binding.
void diagram_section_body(zem_gamesys::bridge::Diagram& diagram, Files diagram_files, bool& diagram_view,
                          const Controls& controls);

}  // namespace zem_editor
