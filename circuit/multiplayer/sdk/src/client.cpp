/*
 * Encodes game calls into two byte buffers and moves those batches out, and received events in,
 * through the queues of the connection threads. The queue functions only append; flush_realtime
 * picks the connection, so sector messages go to whichever scene is current at that moment.
 * join_scene merely starts a pending connection, which takes over inside drain_realtime_events
 * once its Ready is drained, so a scene change completes only if draining goes on. Nothing here
 * locks the RealtimeClient itself.
 */
#include "zem_realtime/client.hpp"

#include <fmt/format.h>

#include "zem_base/text.hpp"

namespace zem_realtime {

namespace {

constexpr std::size_t kBufferCapacity = 256;

ByteBuffer fresh_buffer() {
  ByteBuffer b;
  b.reserve(kBufferCapacity);
  return b;
}

ByteBuffer& buffer_of(RealtimeClient& client, EventOrigin origin) {
  return origin == EventOrigin::World ? client.world_buffer : client.sector_buffer;
}

void hand_over(RealtimeConnection& connection, ByteBuffer& buffer) {
  if (buffer.empty()) return;
  // The batch is moved into the by-value parameter, so a refused one is gone and is only counted,
  // not retried. The moved-from buffer is then replaced to give the next frame an empty one with
  // its capacity reserved.
  if (!connection.try_send(std::move(buffer))) ++connection.dropped_batches;
  buffer = fresh_buffer();
}

// saw_ready is only ever set to true here, so the caller has to clear it; null skips the check.
void append_events(RealtimeConnection& connection, EventOrigin origin, std::vector<ScopedEvent>& out, bool* saw_ready) {
  for (auto& e : take_connection_events(connection)) {
    if (saw_ready)
      if (const auto* m = std::get_if<ServerMessage>(&e); m && std::holds_alternative<Ready>(*m)) *saw_ready = true;
    out.push_back(ScopedEvent{origin, std::move(e)});
  }
}

}  // namespace

RealtimeClient connect_realtime(ClientSettings settings, std::shared_ptr<const TokenSource> tokens) {
  RealtimeClient client;
  client.settings = std::move(settings);
  client.tokens = std::move(tokens);
  client.world_buffer = fresh_buffer();
  client.sector_buffer = fresh_buffer();
  // Settings and tokens stay in the client because join_scene builds later connections from them.
  client.world = spawn_realtime_thread(ConnectionConfig{client.settings.url, client.settings.environment,
                                                        "world/" + client.settings.world, std::nullopt, false},
                                       client.tokens);
  return client;
}

// For world "w", "./Maps\Arena 1.zscene" gives "world/w/sector/maps/arena-1". The mapping loses
// detail: "a b" and "a-b" share one key.
std::string scene_key(std::string_view world, std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with(".zscene")) path.remove_suffix(7);
  std::string mapped;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      // One "-" per character, however many bytes it takes.
      char32_t cp = 0;
      // Advances by at least one byte, so the loop ends even if the helper reports zero.
      i += std::max<std::size_t>(1, zem::text::utf8_scalar(path, i, cp));
      mapped.push_back('-');
      continue;
    }
    char ch = static_cast<char>(c);
    if (ch == '\\') ch = '/';
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '/' || ch == '_';
    mapped.push_back(keep ? ch : '-');
    ++i;
  }
  return fmt::format("world/{}/sector/{}", world, mapped);
}

void join_scene(RealtimeClient& client, std::string_view scene_path) {
  std::string key = scene_key(client.settings.world, scene_path);
  if (client.current_scene && client.current_key == key) return;
  ConnectionConfig config{client.settings.url, client.settings.environment, key, client.settings.party, true};
  // Releasing the old handle joins its thread, so this call blocks until that thread has ended.
  client.pending_scene.reset();  // its thread stops first
  client.pending_scene = SceneConnection{spawn_realtime_thread(std::move(config), client.tokens), std::move(key)};
  client.promote = false;
}

std::uint16_t queue_spawn_object(RealtimeClient& client, EventOrigin buffer, std::string_view key, std::uint8_t flags,
                                 const TransformFields& fields) {
  const std::uint16_t id = client.next_request_id;
  client.next_request_id = id == 65535 ? 1 : static_cast<std::uint16_t>(id + 1);
  write_client_message(SpawnObject{id, flags, std::string(key), fields}, buffer_of(client, buffer));
  return id;
}

void queue_update_transform(RealtimeClient& client, EventOrigin buffer, std::uint32_t object_id,
                            const TransformFields& fields) {
  write_client_message(UpdateTransform{object_id, fields}, buffer_of(client, buffer));
}

void queue_player_position(RealtimeClient& client, const glm::vec3& position, float extra) {
  write_client_message(PlayerPosition{position, extra}, client.sector_buffer);
}

void flush_realtime(RealtimeClient& client) {
  hand_over(client.world, client.world_buffer);
  if (!client.current_scene) {
    // Dropped rather than kept, so messages queued before a scene is current don't reach it later.
    client.sector_buffer.clear();
    return;
  }
  hand_over(*client.current_scene, client.sector_buffer);
}

std::vector<ScopedEvent> drain_realtime_events(RealtimeClient& client) {
  std::vector<ScopedEvent> out;
  append_events(client.world, EventOrigin::World, out, nullptr);
  if (client.current_scene) append_events(*client.current_scene, EventOrigin::Sector, out, nullptr);
  if (client.pending_scene) {
    append_events(client.pending_scene->connection, EventOrigin::Sector, out, &client.promote);
    if (client.promote) {
      // The move assignment stops and joins the old scene's thread; events it queued after the
      // drain above are lost. The promoted thread keeps running with its queue intact.
      client.current_scene = std::move(client.pending_scene->connection);
      client.current_key = std::move(client.pending_scene->key);
      client.pending_scene.reset();
      client.promote = false;
    }
  }
  return out;
}

}  // namespace zem_realtime
