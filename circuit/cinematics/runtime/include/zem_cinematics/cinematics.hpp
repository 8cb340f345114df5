// The engine module "cinematics": plays one cinematic at a time. The shots
// of a director follow one another; the current shot's camera is the only
// active camera and is animated every frame; the letterbox, fade and
// caption go to CinematicOverlay, the status to CinematicControl, and the
// named events "CinematicStarted" and "CinematicFinished" to EmittedEvents.
// When a cinematic ends every shot camera gets its pose and field of view
// back and every camera its active flag.
//
// Requests come from CinematicControl's commands and from the named events
// "PlayCinematic" (text payload: the name) and "StopCinematic". Nothing
// plays unless circuits.lock enables the Circuit "zem.cinematics".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/ext/quaternion_float.hpp>
#include <glm/vec3.hpp>

#include "zem_base/error.hpp"
#include "zem_cinematics/records.hpp"
#include "zem_ecs/world.hpp"
#include "zem_scene/components.hpp"

namespace zem_core {
class App;
}

namespace zem_cinematics {

// A world position and rotation.
struct Pose {
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  friend bool operator==(const Pose&, const Pose&) = default;
};

// One shot, captured when its cinematic starts.
struct ShotRecord {
  zem_scene::Transform saved_transform;  // identity for an object without Transform
  ShotSettings settings;
  std::optional<float> saved_fov;  // perspective cameras only, degrees
  Entity camera;
  bool has_path = false;  // a PathFollow of two or more points moves the camera
};

// A camera's active flag when the cinematic started.
struct CameraFlag {
  Entity entity;
  bool active = false;
};

// One playing cinematic.
struct Playback {
  std::optional<Pose> blend_source;
  // The shot camera and its local Transform before this frame's cinematic
  // changes; put back before the next Update stage.
  std::optional<std::pair<Entity, zem_scene::Transform>> restore;
  std::optional<Pose> current_pose;  // given to the shot camera last frame
  std::string name;                  // the director's effective name
  DirectorEntry director;
  std::vector<ShotRecord> shots;         // never empty
  std::vector<CameraFlag> camera_flags;  // every Camera at the start, entity order
  std::optional<float> current_fov;
  std::optional<float> source_fov;
  Entity director_entity;
  std::uint64_t shot_index = 0;
  float shot_time = 0.0f;
  float total_time = 0.0f;
  float fade_timer = 0.0f;
  bool fading_out = false;
};

// Whether the Circuit is enabled for this run: settled on the first
// play-time frame, unsettled again when the game stops.
enum class CircuitFlag : std::uint8_t { Unsettled, Off, On };

struct CinematicPlayer {
  static constexpr std::string_view kTypeName = "zem_cinematics::CinematicPlayer";
  std::optional<Playback> playback;
  bool autostart_done = false;
  bool ran_this_frame = false;
  CircuitFlag enabled = CircuitFlag::Unsettled;
};

// Settles the Circuit flag once per run from "circuits.lock" read through
// Resources (off without Resources or when the file can't be read), and
// copies it to CinematicControl.enabled.
void refresh_cinematics_enabled(World& world, CinematicPlayer& player);

// Starts the named cinematic, finishing a playing one first. The failure
// message names the request.
zem::Result<void> start_cinematic(World& world, CinematicPlayer& player, std::string_view name);

// Ends the playing cinematic: restores the cameras and raises
// "CinematicFinished", then keeps the playback for its fade-out when asked
// and the director has one. A playback already fading out is only dropped:
// its cameras were restored and its end announced when the fade began.
void finish_cinematic(World& world, CinematicPlayer& player, bool fade_out);

// Makes shot `index` the current one: blend source, base pose, path
// restart and the only active camera.
void enter_shot(World& world, Playback& playback, std::uint64_t index);

// Raises a named event with a text payload (through the events bridge);
// nothing without EmittedEvents.
void raise_cinematic_event(World& world, std::string_view name, std::string_view payload);

// The object's world pose from its local Transform and its parent's
// GlobalTransform, so changes made earlier in the frame are seen.
Pose camera_world_pose(const World& world, Entity entity);

// The per-frame pose and field of view of the current shot's camera.
void animate_shot_camera(World& world, Playback& playback);

// The systems.
void cinematics_system(World& world);
void cinematics_restore_system(World& world);
void cinematics_stop_system(World& world);

}  // namespace zem_cinematics
