// Rig editing in the editor's interface: the rig mode panel over the Scene
// View, the inspector's "Create rig" button, Rig and Rig volume cards with
// their bodies and drop-down lists, and the Animation timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/rig.hpp"

namespace zem_editor {

// ---- Rig mode panel ----

// The panel's row: "RIGG", then the "Rig {}" offer without a target, or
// the target's name, the Fit / Pose / Weights steps and the volume tools.
void rig_mode_panel(EditorState& state, std::optional<zem_ecs::Entity> target, bool& pose_step, bool& show_weights,
                    bool& show_timeline);
// A step of the panel: an accent fill while selected; the help text on
// hover. True when clicked.
bool rig_step_button(bool selected, std::string_view label, std::string_view help);
// The "+ Volume" menu's entries; a choice adds that volume to the rig.
void add_volume_menu(EditorState& state, zem_ecs::Entity rig);

// ---- Inspector ----

// "Create rig" on a model without a rig: gives it one and enters Rig mode.
void create_rig_button(EditorState& state, zem_ecs::Entity entity);
// The Rig card of a rigged model and its requests.
void rig_card(EditorState& state, zem_ecs::Entity entity);
// The Rig volume card of a volume and its requests.
void rig_volume_card(EditorState& state, zem_ecs::Entity entity, bool rig_posing);

// A pose saved or applied from the Rig card.
struct PoseAction {
  std::string name;
  bool save = false;
};

// The Rig card's inputs and requests, reset each frame.
struct RigCardIo {
  std::size_t volume_count = 0;
  bool rig_mode = false;
  bool enter_rig_mode = false;
  bool apply_humanoid = false;
  bool changed = false;
  std::optional<PoseAction> pose_action;
};
void rig_card_body(zem_gamesys::rig::Rig& rig, RigCardIo& io, std::string& pose_name);

// The Rig volume card's requests, reset each frame.
struct RigVolumeCardIo {
  bool changed = false;
  std::optional<zem_ecs::Entity> follow;
  bool mirror = false;
};
void rig_volume_card_body(zem_gamesys::rig::RigVolume& volume, RigVolumeCardIo& io, EditorState& state,
                          zem_ecs::Entity entity, std::optional<zem_ecs::Entity> rig_target, bool rig_posing);
// A 0..1 slider with two decimals; true when the user stored a new value.
bool volume_property_row(const char* id, float& value, std::string_view suffix, std::string_view tooltip = {});

// ---- Drop-down lists ----

// "None", then the rig's clips by name; true when a pick changed `autoplay`.
bool play_on_start_choices(std::string& autoplay, std::span<const zem_gamesys::rig::RigClip> clips);
// The name a shape kind is shown under.
std::string_view rig_shape_name(const zem_gamesys::rig::RigShape& shape);
// The shape converted to another kind at the same radius (a box's: half
// its smallest side), at least 0.001.
zem_gamesys::rig::RigShape convert_rig_shape(const zem_gamesys::rig::RigShape& shape, std::string_view kind);
// "Sphere", "Capsule", "Box"; true when a pick replaced the shape.
bool rig_shape_choices(zem_gamesys::rig::RigShape& shape);
// "None", then the rig's volumes other than `excluded`; a pick other than
// the current parent volume sets `follow`.
void follow_choices(std::optional<zem_ecs::Entity> parent_volume, std::optional<zem_ecs::Entity>& follow,
                    const zem_ecs::World& world, zem_ecs::Entity rig, std::span<const zem_ecs::Entity> excluded);

// ---- Animation timeline ----

struct RigTimelineState {
  std::string new_clip_name;
  std::optional<std::string> selected_clip;
  std::uint64_t last_pose_signature = 0;  // 0: none taken yet
  std::optional<zem_ecs::Entity> rig;
  float time = 0.0f;
  bool playing = false;
  bool auto_key = false;
};

// A playhead time held inside the clip: [0, max(length, 0)]; NaN gives 0.
float clamp_clip_time(float t, float length);
// The ruler's tick step for a clip drawn `width` points wide: 0.25 s up to
// 8 s, else 1 s, widened so that ticks stand at least 2 points apart.
float ruler_step(float length, float width);
// Playback's next time: `dt` (at most 0.1 s) on, wrapped for a looping
// clip, held at the end of another (`stopped` set).
float advance_clip_time(float time, float dt, float length, bool looping, bool& stopped);

void rig_timeline(EditorState& state, RigTimelineState& timeline, zem_ecs::Entity rig);

}  // namespace zem_editor
