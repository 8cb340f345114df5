// The multiplayer runtime: while the game plays, and only when the project
// enables the Circuit and names an environment, it joins the realtime world
// of the current scene, applies what the service sends, sends the game's
// synchronised objects, follows main-scene switches, and drops every
// connection as soon as play stops or pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_realtime/client.hpp"
#include "zem_realtime/sync.hpp"

namespace zem_multiplayer {

using zem_ecs::Entity;
using zem_ecs::World;

// One synchronised object of this game.
struct LocalObject {
  Entity entity;
  zem_realtime::SyncSendState send_state;
  struct Sample {
    glm::vec3 position{0.0f};
    double time = 0.0;
  };
  std::optional<Sample> last_sample;
  std::optional<zem_gamesys::Script> saved_script;  // while another player controls the object
  zem_realtime::RealtimeSync settings;
  std::string key;  // "scene:{Name}" or "player:{Name}"
  std::optional<std::uint32_t> object_id;
  bool spawn_pending = false;
  std::uint16_t request_id = 0;
  bool handed_over = false;
  std::optional<zem_gamesys::physics::BodyKind> saved_body_kind;
};

// An object another player controls, shown here.
struct RemoteObject {
  zem_realtime::RemoteTrack track;
  Entity entity;
  bool extrapolate = false;
  bool spawned = false;  // a copy this runtime made (and despawns)
};

struct Unchecked {};
struct Off {};
struct Running {
  zem_realtime::RealtimeClient client;
};
using RuntimeState = std::variant<Unchecked, Off, Running>;

struct MultiplayerRuntime {
  static constexpr std::string_view kTypeName = "zem_multiplayer::MultiplayerRuntime";
  RuntimeState state;
  std::optional<std::uint32_t> own_player;
  std::optional<std::chrono::steady_clock::time_point> started;
  // Ordered by entity, so "the first one met" is the same in every run.
  std::map<Entity, LocalObject> local_objects;
  std::unordered_map<std::uint32_t, RemoteObject> remote_objects;
  std::unordered_map<std::uint16_t, Entity> pending_spawns;
  double last_position_report = 0.0;
  bool ready = false;
  bool ran_this_frame = false;

  bool running() const { return std::holds_alternative<Running>(state); }
  zem_realtime::RealtimeClient* client() {
    auto* r = std::get_if<Running>(&state);
    return r ? &r->client : nullptr;
  }
};

// Copies for other players are capped, so a peer can't fill the World.
inline constexpr std::size_t kMaxPlayerCopies = 256;

// "multiplayer: {}" to the log (target zem_multiplayer) and the text to the
// Console (source "multiplayer"), at info or warning level.
void multiplayer_info(World& world, std::string_view text);
void multiplayer_warn(World& world, std::string_view text);

// The systems.
void multiplayer_receive(World& world);
void multiplayer_send(World& world);
void multiplayer_scenes(World& world);
void multiplayer_stop(World& world);
// Replaces the runtime by a default one (dropping every connection).
void reset_multiplayer(World& world);

// "p-" + 16 hex digits (hash of the process id) + at least 8 hex digits
// (hash of the monotonic time), both hashes keyed randomly per process.
std::string make_client_id();

// Parts of the systems, for the runtime's own use and its tests.
void handle_event(World& world, MultiplayerRuntime& runtime, const zem_realtime::ScopedEvent& event, double now);
void send_local_objects(World& world, MultiplayerRuntime& runtime, double now);
void apply_remote_transforms(World& world, MultiplayerRuntime& runtime, double now);

}  // namespace zem_multiplayer
