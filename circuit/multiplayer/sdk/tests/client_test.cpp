// The realtime client: scene keys, request ids, what flush hands to which
// connection, and pending scene connections promoted by Ready, against the
// loopback realtime server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_realtime/client.hpp"
#include "zem_realtime/testing/realtime_server.hpp"
#include "zem_realtime/testing/wire.hpp"

namespace zem_realtime {
namespace {

using std::chrono::milliseconds;
using testing::Answer;
using testing::Handshake;
using testing::RealtimeServer;
using testing::Session;

// Succeeds at once with a fixed token, so connecting does not wait or fail for want of one. The
// stop flag handed to fetch can be ignored because nothing here blocks.
class FixedToken final : public TokenSource {
public:
  zem::Result<std::string> fetch(const std::atomic<bool>&) const override { return std::string("t"); }
};

// The rows show that leading ./ pairs go even when repeated, the .zscene suffix goes even when
// doubled, letters are lowered, and a backslash becomes a slash. Other characters become one dash
// per character, not per byte: in the last row a two-byte and a three-byte character each give a
// single dash, while the underscore between them stays.
TEST(SceneKey, NormalisesThePath) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"levels/intro.part2.zscene", "world/w/sector/levels/intro-part2"},
      {"./Main.zscene", "world/w/sector/main"},
      {"././a.zscene", "world/w/sector/a"},
      {".zscene.zscene", "world/w/sector/"},
      {"./Levels\\Castle Gate.zscene", "world/w/sector/levels/castle-gate"},
      {"caf\xC3\xA9_\xE2\x82\xAC.zscene", "world/w/sector/caf-_-"},
  };
  for (const auto& c : cases) EXPECT_EQ(scene_key("w", c.path), c.key) << c.path;
  EXPECT_EQ(scene_key("arena", "x"), "world/arena/sector/x");
}

TEST(RealtimeClientBuffers, RequestIdsWrapAndFlushDiscardsSectorWithoutCurrentScene) {
  RealtimeClient client;
  EXPECT_EQ(queue_spawn_object(client, EventOrigin::Sector, "scene:A", 0x04, {}), 1);
  EXPECT_EQ(queue_spawn_object(client, EventOrigin::Sector, "scene:B", 0x04, {}), 2);
  // The counter is set to the top of the 16-bit range, so the next two spawns get 65535 and then
  // 1: the wrap skips 0.
  client.next_request_id = 65535;
  EXPECT_EQ(queue_spawn_object(client, EventOrigin::World, "scene:C", 0x04, {}), 65535);
  EXPECT_EQ(queue_spawn_object(client, EventOrigin::World, "scene:D", 0x04, {}), 1);
  queue_player_position(client, glm::vec3(1), 0.0f);
  EXPECT_FALSE(client.sector_buffer.empty());
  EXPECT_FALSE(client.world_buffer.empty());

  flush_realtime(client);
  EXPECT_TRUE(client.sector_buffer.empty());  // no current scene: discarded
  EXPECT_TRUE(client.world_buffer.empty());
  EXPECT_EQ(client.world.dropped_batches, 1u);  // no thread to take it
  flush_realtime(client);
  EXPECT_EQ(client.world.dropped_batches, 1u);  // nothing queued, nothing handed over
}

class ClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pki_ = &testing::trusted_test_pki(); }
  static inline const testing::TestPki* pki_ = nullptr;
};

// Cuts the raw value out of a request target: "?environment=e&scope=world/w&instance=auto" gives
// "world/w", and with no & after it the value runs to the end. The 6 steps over "scope=", which
// the target has to contain. Nothing is percent-decoded.
std::string scope_of(const std::string& target) {
  const auto at = target.find("scope=");
  const auto end = target.find('&', at);
  return target.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

TEST_F(ClientTest, PendingSceneIsPromotedByReadyAndGetsTheSectorBuffer) {
  std::mutex mutex;
  std::map<std::string, std::vector<ByteBuffer>> received;  // by scope
  // Set by the test and read by the session handler, to hold back b's Ready until the test has
  // seen where the sector buffer goes in the meantime.
  std::atomic<bool> ready_for_b{false};
  RealtimeServer server(
      *pki_, [](const Handshake&) { return Answer{}; },
      [&](Session& s) {
        const std::string scope = scope_of(s.handshake().target);
        s.send(testing::server_batch({Welcome{1, scope, 2, 0, 0, 0, 0, {}, 0}}));
        bool ready_sent = false;
        while (s.open() && !s.stopping()) {
          // Ready goes out once per sector connection and never on the world one. The short
          // receive below keeps the loop turning, so a flag set later is soon noticed.
          if (!ready_sent && scope != "world/w" && (!scope.ends_with("/b") || ready_for_b.load())) {
            s.send(testing::server_batch({Ready{}}));
            ready_sent = true;
          }
          if (auto b = s.receive(milliseconds(10))) {
            std::lock_guard lock(mutex);
            received[scope].push_back(std::move(*b));
          }
        }
      });
  auto client = connect_realtime(ClientSettings{server.url(), "e", "w", std::nullopt}, std::make_shared<FixedToken>());
  join_scene(client, "a.zscene");
  ASSERT_TRUE(client.pending_scene);
  EXPECT_EQ(client.pending_scene->key, "world/w/sector/a");

  std::vector<ScopedEvent> events;
  // Draining goes on between checks, because the client is driven from this thread. 2000 rounds of
  // 5 ms give up after about 10 s, and the condition is asked once more at the end.
  auto drain_until = [&](auto pred) {
    for (int i = 0; i < 2000 && !pred(); ++i) {
      for (auto& e : drain_realtime_events(client)) events.push_back(std::move(e));
      std::this_thread::sleep_for(milliseconds(5));
    }
    return pred();
  };
  // Messages queued while the scene is only pending are discarded.
  queue_player_position(client, glm::vec3(9), 0.0f);
  flush_realtime(client);
  ASSERT_TRUE(drain_until([&] { return client.current_scene.has_value(); }));
  EXPECT_EQ(client.current_key, "world/w/sector/a");
  EXPECT_FALSE(client.pending_scene);
  // The world connection gets a Welcome too, so the origin decides what is counted. Exactly one
  // shows that the promoted connection's early messages are neither lost nor repeated.
  std::size_t sector_welcomes = 0;
  for (const auto& e : events)
    if (const auto* m = std::get_if<ServerMessage>(&e.event); m && std::holds_alternative<Welcome>(*m))
      sector_welcomes += e.origin == EventOrigin::Sector;
  EXPECT_EQ(sector_welcomes, 1u);

  // Joining the current scene again starts nothing.
  join_scene(client, "./A.zscene");
  EXPECT_FALSE(client.pending_scene);

  // While b is pending, the sector buffer still goes to a.
  join_scene(client, "b.zscene");
  ASSERT_TRUE(client.pending_scene);
  queue_player_position(client, glm::vec3(1), 0.0f);
  flush_realtime(client);
  auto count = [&](const std::string& scope) {
    std::lock_guard lock(mutex);
    return received[scope].size();
  };
  // One batch, not two: the position queued before a was promoted must not turn up here.
  ASSERT_TRUE(drain_until([&] { return count("world/w/sector/a") == 1; }));
  ready_for_b = true;
  ASSERT_TRUE(drain_until([&] { return client.current_key == "world/w/sector/b"; }));
  queue_player_position(client, glm::vec3(2), 0.0f);
  flush_realtime(client);
  ASSERT_TRUE(drain_until([&] { return count("world/w/sector/b") == 1; }));
  // Checked again at the end, since the batch meant for b must not have gone to a as well.
  EXPECT_EQ(count("world/w/sector/a"), 1u);
  EXPECT_EQ(count("world/w"), 0u);
}

// This server sends no Ready, so whatever is joined stays pending and the second join must replace
// the first.
TEST_F(ClientTest, ASecondJoinBeforeReadyReplacesThePendingConnection) {
  RealtimeServer server(
      *pki_, [](const Handshake&) { return Answer{}; },
      [&](Session& s) {
        while (s.open() && !s.stopping()) (void)s.receive(milliseconds(10));
      });
  auto client = connect_realtime(ClientSettings{server.url(), "e", "w", std::nullopt}, std::make_shared<FixedToken>());
  // "level1" is a prefix of "level10", so a comparison that looked only at the start of the key
  // would take the second join for a repeat.
  join_scene(client, "level10");
  join_scene(client, "level1");
  ASSERT_TRUE(client.pending_scene);
  EXPECT_EQ(client.pending_scene->key, "world/w/sector/level1");
  EXPECT_FALSE(client.current_scene);
}

}  // namespace
}  // namespace zem_realtime
