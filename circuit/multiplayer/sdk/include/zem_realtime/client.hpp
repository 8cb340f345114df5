// The game side of the realtime service: one connection for the world and
// up to two for scenes (the current one and one being joined), two send
// buffers filled during a frame and handed over once per frame, and the
// events of all connections drained once per frame, each marked with where
// it came from. Used from the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_realtime/connection.hpp"
#include "zem_realtime/protocol.hpp"

namespace zem_realtime {

struct ClientSettings {
  std::string url;  // the connect address
  std::string environment;
  std::string world;
  std::optional<std::string> party;
};

// Where an event came from, and which buffer a message goes to.
enum class EventOrigin : std::uint8_t { World = 0, Sector = 1 };

struct ScopedEvent {
  EventOrigin origin = EventOrigin::World;
  ConnectionEvent event;
};

struct SceneConnection {
  RealtimeConnection connection;
  std::string key;
};

struct RealtimeClient {
  RealtimeConnection world;
  std::optional<SceneConnection> pending_scene;
  bool promote = false;  // the pending connection has received Ready
  std::string current_key;
  std::optional<RealtimeConnection> current_scene;
  ClientSettings settings;
  ByteBuffer world_buffer;
  ByteBuffer sector_buffer;
  std::shared_ptr<const TokenSource> tokens;
  std::uint16_t next_request_id = 1;
};

// Starts the world connection ("world/{}").
RealtimeClient connect_realtime(ClientSettings settings, std::shared_ptr<const TokenSource> tokens);

// "world/{world}/sector/{path}" with the path normalised: leading "./" and
// trailing ".zscene" removed, backslashes as slashes, ASCII letters in lower
// case, digits, "-", "/" and "_" kept, every other character as "-".
std::string scene_key(std::string_view world, std::string_view scene_path);

// Makes sure the client is, or is becoming, connected to the scene's sector:
// nothing when that is the current scene connection, else a new pending
// connection (replacing any pending one).
void join_scene(RealtimeClient& client, std::string_view scene_path);

// Appends a SpawnObject with the next request id (1 ... 65535, then 1
// again) and returns that id.
std::uint16_t queue_spawn_object(RealtimeClient& client, EventOrigin buffer, std::string_view key, std::uint8_t flags,
                                 const TransformFields& fields);
void queue_update_transform(RealtimeClient& client, EventOrigin buffer, std::uint32_t object_id,
                            const TransformFields& fields);
// Into the sector buffer.
void queue_player_position(RealtimeClient& client, const glm::vec3& position, float extra);

// Hands each non-empty buffer to its connection as one batch without
// waiting (a batch that doesn't fit is dropped and counted). Without a
// current scene connection the sector buffer is discarded.
void flush_realtime(RealtimeClient& client);

// Everything received since the last call: world events, then the current
// scene connection's, then the pending one's. A pending connection that
// delivered Ready becomes the current one at the end.
std::vector<ScopedEvent> drain_realtime_events(RealtimeClient& client);

}  // namespace zem_realtime
