// For the runtime's tests: a small realtime service on the loopback test
// server. Every sector connection gets a player id, a Welcome and Ready;
// SpawnObject, UpdateTransform and ownership are relayed to the other
// players of the same sector.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zem_realtime/testing/realtime_server.hpp"
#include "zem_realtime/testing/wire.hpp"

namespace zem_multiplayer::testing_support {

namespace rt = zem_realtime;

// Runs one serve loop per connection and joins the loops through shared lists guarded by mutex_. A
// loop queues the greeting in its peer's inbox, then alternates between sending what the inbox
// holds and applying what the client sent. Sessions reach each other by queueing into inboxes; the
// sending is done by the loop that owns the session. Tests call transfer, find and peers from
// outside, under the same lock.
class Relay {
public:
  struct Object {
    std::uint32_t id = 0;
    std::uint32_t owner = 0;
    std::uint8_t flags = 0;
    std::string key;
    std::string scope;
    rt::TransformFields last;
  };

  // The serve function of a RealtimeServer.
  void serve(rt::testing::Session& s) {
    const std::string scope = scope_of(s.handshake().target);
    // A scope such as world/w/sector/main is a sector; world/w is not and gets player 0.
    const bool sector = scope.find("/sector/") != std::string::npos;
    // Lives on this call's stack while peers_ points to it, so it must leave peers_ before serve
    // returns.
    Peer peer;
    peer.scope = scope;
    {
      // Joining and copying the existing objects share one lock, so a spawn from another session
      // is either in this greeting or broadcast to this peer later, not lost or sent twice.
      std::lock_guard lock(mutex_);
      peer.player = sector ? next_player_++ : 0;
      peers_.push_back(&peer);
      ByteBuffer hello = batch({rt::Welcome{1, scope, peer.player, 0, 0, 0, 0, {}, 0}});
      for (const auto& [id, o] : objects_)
        if (o.scope == scope) append(hello, rt::ObjectSpawned{o.id, o.owner, o.flags, o.key, o.last});
      append(hello, rt::Ready{});
      peer.inbox.push_back(std::move(hello));
    }
    while (s.open() && !s.stopping()) {
      std::vector<ByteBuffer> out;
      {
        std::lock_guard lock(mutex_);
        // Emptied under the lock but sent without it, so a slow connection doesn't hold up the
        // other sessions.
        out.swap(peer.inbox);
      }
      for (const auto& b : out) s.send(b);
      // The short wait bounds how long a queued message sits while the client is silent.
      auto got = s.receive(std::chrono::milliseconds(3));
      if (!got) continue;
      std::vector<rt::ClientMessage> messages;
      (void)rt::testing::decode_client_messages(*got, messages);
      std::lock_guard lock(mutex_);
      for (const auto& m : messages) handle(peer, m);
    }
    std::lock_guard lock(mutex_);
    // Goes first, so the removals below aren't queued for the peer that is leaving.
    std::erase(peers_, &peer);
    for (auto it = objects_.begin(); it != objects_.end();) {
      // The current owner counts, not the creator: an object handed over by transfer stays when
      // its creator leaves.
      if (it->second.owner == peer.player && it->second.scope == scope) {
        broadcast(scope, nullptr, rt::ObjectRemoved{it->first});
        it = objects_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Gives the object to another player and tells everyone in its sector.
  void transfer(std::uint32_t object_id, std::uint32_t owner) {
    std::lock_guard lock(mutex_);
    // An unknown id throws std::out_of_range.
    auto& o = objects_.at(object_id);
    o.owner = owner;
    broadcast(o.scope, nullptr, rt::OwnerChanged{object_id, owner});
  }

  std::optional<Object> find(std::string_view key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, o] : objects_)
      if (o.key == key) return o;
    return std::nullopt;
  }

  // Counts world connections as well as sector ones, so a game holding both counts as 2.
  std::size_t peers() const {
    std::lock_guard lock(mutex_);
    return peers_.size();
  }

private:
  using ByteBuffer = rt::ByteBuffer;
  struct Peer {
    std::uint32_t player = 0;
    std::string scope;
    std::vector<ByteBuffer> inbox;
  };

  static std::string scope_of(const std::string& target) {
    const auto at = target.find("scope=");
    if (at == std::string::npos) return {};
    const auto end = target.find('&', at);
    // For /c?scope=world/w&x=1, at is 3 and end is 16, so 16 - 3 - 6 = 7 characters are taken:
    // world/w.
    return target.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  }
  static void append(ByteBuffer& b, const rt::ServerMessage& m) { rt::testing::write_server_message(m, b); }
  static ByteBuffer batch(std::initializer_list<rt::ServerMessage> ms) { return rt::testing::server_batch(ms); }

  // The caller holds mutex_, which isn't recursive, so neither this nor handle may lock it. A null
  // except skips nobody.
  void broadcast(const std::string& scope, const Peer* except, const rt::ServerMessage& m) {
    for (Peer* p : peers_) {
      if (p == except || p->scope != scope) continue;
      ByteBuffer b;
      append(b, m);
      p->inbox.push_back(std::move(b));
    }
  }

  void handle(Peer& peer, const rt::ClientMessage& message) {
    if (const auto* spawn = std::get_if<rt::SpawnObject>(&message)) {
      const bool shared = spawn->flags & rt::kSpawnShared;
      // A shared key names one object per scope: a second spawn gets the first one's id and its
      // real owner, and nothing is broadcast.
      if (shared) {
        for (const auto& [id, o] : objects_) {
          if (o.scope == peer.scope && o.key == spawn->key) {
            // Already there: this player shows the one that exists.
            ByteBuffer b;
            append(b, rt::SpawnAccepted{spawn->request_id, id});
            append(b, rt::ObjectSpawned{id, o.owner, o.flags, o.key, o.last});
            peer.inbox.push_back(std::move(b));
            return;
          }
        }
      }
      Object o{next_object_++, peer.player, spawn->flags, spawn->key, peer.scope, spawn->fields};
      objects_[o.id] = o;
      ByteBuffer b;
      append(b, rt::SpawnAccepted{spawn->request_id, o.id});
      peer.inbox.push_back(std::move(b));
      broadcast(peer.scope, &peer, rt::ObjectSpawned{o.id, o.owner, o.flags, o.key, o.last});
    } else if (const auto* update = std::get_if<rt::UpdateTransform>(&message)) {
      auto it = objects_.find(update->object_id);
      // Drops updates from a player who has just lost the object in a transfer.
      if (it == objects_.end() || it->second.owner != peer.player) return;
      auto& last = it->second.last;
      // Merges just the fields present, so a position-only update keeps the last rotation for
      // players who join later.
      if (update->fields.position) last.position = update->fields.position;
      if (update->fields.rotation) last.rotation = update->fields.rotation;
      broadcast(peer.scope, &peer, rt::ObjectTransform{update->object_id, update->fields});
    }
  }

  mutable std::mutex mutex_;
  std::vector<Peer*> peers_;
  std::map<std::uint32_t, Object> objects_;
  std::uint32_t next_player_ = 1;
  std::uint32_t next_object_ = 100;
};

}  // namespace zem_multiplayer::testing_support
