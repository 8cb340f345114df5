// The resources the gamesys module inserts, empty, for other modules, so
// every module can count on their presence. Their run-time names, settled
// once for the codebase (resources named differently elsewhere use these):
//   zem_gamesys::audio::SoundCommands     (not SoundRequests)
//   zem_gamesys::audio::ObjectVoices      (not PlayingSounds)
//   zem_gamesys::bridge::EmittedEvents, zem_gamesys::bridge::ScriptBridge
//   zem_gamesys::scenes::SceneRequests, SceneEvents, LoadedScenes
//   zem_gamesys::DebugDraw                (not DebugLines)
//   zem_gamesys::InterfaceOverrides
//   zem_gamesys::CinematicControl         (the commands and status; the
//                                          runtime's own state is
//                                          zem_cinematics::CinematicPlayer)
//   zem_gamesys::CinematicOverlay
// Declared by their own modules: zem_gamedata::GameData,
// zem_gamesys::physics::PhysicsWorld (and CollisionEvents), zem_audio::Audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/scenes/requests.hpp"

namespace zem_gamesys {

// ---------------------------------------------------------------- audio

namespace audio {

struct PlaySource {  // start the entity's AudioSource
  zem_ecs::Entity entity;
  friend bool operator==(const PlaySource&, const PlaySource&) = default;
};
struct StopSource {  // stop the entity's AudioSource voice
  zem_ecs::Entity entity;
  friend bool operator==(const StopSource&, const StopSource&) = default;
};
struct PlayFile {  // a one-shot sound, positioned when a position is given
  std::string path;
  std::optional<glm::vec3> position;
  float min_distance = 1.0f;
  float max_distance = 20.0f;
  float volume = 1.0f;
  float pitch = 1.0f;
  friend bool operator==(const PlayFile&, const PlayFile&) = default;
};
struct StopAll {
  friend bool operator==(const StopAll&, const StopAll&) = default;
};
// Play, Stop, PlayFile, StopAll, in this order.
using SoundCommand = std::variant<PlaySource, StopSource, PlayFile, StopAll>;

// Filled by scripts and diagrams; the audio system takes the whole queue
// each frame.
struct SoundCommands {
  static constexpr std::string_view kTypeName = "zem_gamesys::audio::SoundCommands";
  std::vector<SoundCommand> commands;
};

// The objects whose AudioSource voice plays, rebuilt by the audio system.
struct ObjectVoices {
  static constexpr std::string_view kTypeName = "zem_gamesys::audio::ObjectVoices";
  std::unordered_set<zem_ecs::Entity> entities;
};

}  // namespace audio

// ---------------------------------------------------------------- bridge

namespace bridge {

// What diagrams and scripts exchange: Bool, Int, Float, Text, Vector3,
// Color, Entity (an optional object), in this order.
struct BridgeValue
    : std::variant<bool, std::int64_t, double, std::string, glm::vec3, glm::vec4, std::optional<zem_ecs::Entity>> {
  using variant::variant;
  friend bool operator==(const BridgeValue&, const BridgeValue&) = default;
};

struct EmittedEvent {
  std::string name;
  std::optional<BridgeValue> payload;
  std::optional<zem_ecs::Entity> sender;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// Named events from scripts, cinematics and diagram actions, oldest first.
struct EmittedEvents {
  static constexpr std::string_view kTypeName = "zem_gamesys::bridge::EmittedEvents";
  std::vector<EmittedEvent> events;
};

// A call from a diagram action to a script function.
struct ScriptCall {
  std::string function;
  std::vector<BridgeValue> arguments;
  std::uint64_t request_id = 0;
  zem_ecs::Entity target;
  friend bool operator==(const ScriptCall&, const ScriptCall&) = default;
};

// The script driver's answer to one call.
struct ScriptReply {
  std::uint64_t request_id = 0;
  bool failed = false;
  std::string error;                 // when failed
  std::optional<BridgeValue> value;  // what the function returned, if anything
  friend bool operator==(const ScriptReply&, const ScriptReply&) = default;
};

struct ScriptBridge {
  static constexpr std::string_view kTypeName = "zem_gamesys::bridge::ScriptBridge";
  std::vector<ScriptCall> calls;
  std::vector<ScriptReply> replies;
};

}  // namespace bridge

// ---------------------------------------------------------------- debug lines

struct DebugLine {
  glm::vec3 start{0.0f};  // world space
  glm::vec3 end{0.0f};
  glm::vec4 color{1.0f};
  double expiry = 0.0;  // on Time's elapsed clock
  friend bool operator==(const DebugLine&, const DebugLine&) = default;
};

// Drawn by the scene and game views; emptied when play stops.
struct DebugDraw {
  static constexpr std::string_view kTypeName = "zem_gamesys::DebugDraw";
  std::vector<DebugLine> lines;
};

// ---------------------------------------------------------------- interface overrides

// Per-element changes scripts make to the shown interfaces, by element id.
struct InterfaceOverrides {
  static constexpr std::string_view kTypeName = "zem_gamesys::InterfaceOverrides";
  // Element id to (attribute name, value text) pairs, each name once.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> attributes;
  // Element id to shown (true) or hidden.
  std::unordered_map<std::string, bool> visibility;
};

// ---------------------------------------------------------------- cinematics

struct PlayCinematic {
  std::string name;
  friend bool operator==(const PlayCinematic&, const PlayCinematic&) = default;
};
struct StopCinematic {
  friend bool operator==(const StopCinematic&, const StopCinematic&) = default;
};
struct SkipCinematic {  // end with the fade-out, as the skip button does
  friend bool operator==(const SkipCinematic&, const SkipCinematic&) = default;
};
using CinematicCommand = std::variant<PlayCinematic, StopCinematic, SkipCinematic>;

// Commands to the cinematics runtime and the state of the one that plays.
struct CinematicControl {
  static constexpr std::string_view kTypeName = "zem_gamesys::CinematicControl";
  std::vector<CinematicCommand> commands;  // oldest first
  // The cinematics runtime's own view of the named events addressed to it
  // ("PlayCinematic" with a text payload, "StopCinematic"), as emit_event
  // raised them, oldest first. The diagram runtime takes the whole
  // EmittedEvents queue earlier in the frame; this copy still reaches the
  // cinematics, which empties it each time it runs.
  std::vector<bridge::EmittedEvent> events;
  std::optional<std::string> current;
  std::uint64_t shot = 0;
  float time = 0.0f;     // seconds
  bool enabled = false;  // the Cinematics Circuit is enabled for this run
};

// What the interface runtime draws over the game view while a cinematic
// plays.
struct CinematicOverlay {
  static constexpr std::string_view kTypeName = "zem_gamesys::CinematicOverlay";
  std::string caption;
  float letterbox = 0.0f;  // 0..1
  float fade = 0.0f;       // 0..1
};

namespace bridge {

// True for the events the cinematics runtime takes: "PlayCinematic" with a
// text payload, and "StopCinematic".
bool is_cinematic_request(const EmittedEvent& event);

// Raises a named event: appends it to the EmittedEvents queue and, when it
// is a cinematic request, to the cinematics' own view in CinematicControl.
// Scripts, diagram actions and the cinematics raise events through this.
// Without EmittedEvents nothing is queued (and false is returned).
bool emit_event(zem_ecs::World& world, EmittedEvent event);

}  // namespace bridge

}  // namespace zem_gamesys
