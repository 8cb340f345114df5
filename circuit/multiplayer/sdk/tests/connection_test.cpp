// Connection threads against a realtime server on 127.0.0.1 over TLS with a
// private CA trusted through SSL_CERT_FILE: the opening request, statuses,
// backoff, refusals, redirects, reconnects, stop, and the batches that pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_realtime/connection.hpp"
#include "zem_realtime/testing/realtime_server.hpp"
#include "zem_realtime/testing/wire.hpp"

namespace zem_realtime {
namespace {

using std::chrono::milliseconds;
using testing::Answer;
using testing::Handshake;
using ::testing::HasSubstr;
using testing::RealtimeServer;
using testing::Session;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Returns the token given by the test, which can then look for it in the opening request or use it
// as a wrong subprotocol answer.
class FixedConnectionToken final : public TokenSource {
public:
  explicit FixedConnectionToken(std::string token) : token_(std::move(token)) {}
  zem::Result<std::string> fetch(const std::atomic<bool>&) const override { return token_; }

private:
  std::string token_;
};

// Fails each fetch. The text given here comes back at the end of the Reconnecting reason, after
// "couldn't get a token: ".
class FailingTokens final : public TokenSource {
public:
  zem::Result<std::string> fetch(const std::atomic<bool>&) const override { return zem::fail("no tokens here"); }
};

// Events gathered from a connection until a condition holds.
struct Collector {
  // Keeps a reference, so the connection must outlive the collector; the tests declare them in
  // that order.
  explicit Collector(RealtimeConnection& c) : connection(c) {}
  RealtimeConnection& connection;
  // Grows for as long as the collector lives, so counts cover everything taken since the start and
  // not just the latest call to until.
  std::vector<ConnectionEvent> events;

  // Moves waiting events over before it asks the condition, so the condition sees all that has
  // been taken so far. It is asked at least once, even if the time is already up. False means the
  // deadline passed, which the callers turn into a failed assertion.
  template <typename Pred>
  bool until(Pred pred, milliseconds timeout = milliseconds(10000)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (auto& e : take_connection_events(connection)) events.push_back(std::move(e));
      if (pred()) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  // Two variants have to be opened: an event is a status or a server message, and a status is in
  // turn one of several types. The copies come out in order of arrival, so index 0 is the earliest
  // S.
  template <typename S>
  std::vector<S> statuses() const {
    std::vector<S> out;
    for (const auto& e : events)
      if (const auto* s = std::get_if<ConnectionStatus>(&e))
        if (const auto* v = std::get_if<S>(s)) out.push_back(*v);
    return out;
  }
  // The counterpart of statuses for the server message side of the event; events that are statuses
  // are passed over.
  template <typename M>
  std::vector<M> messages() const {
    std::vector<M> out;
    for (const auto& e : events)
      if (const auto* s = std::get_if<ServerMessage>(&e))
        if (const auto* v = std::get_if<M>(s)) out.push_back(*v);
    return out;
  }
  template <typename S>
  std::size_t count() const {
    return statuses<S>().size();
  }
};

// The certificates are set up once, before the first test of the suite opens a connection. Only a
// pointer is kept, so the object behind it has to last as long as the tests.
class ConnectionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pki_ = &testing::trusted_test_pki(); }

  // The space in the environment and the & in the party are there to be percent-encoded in the
  // query. A scene connection differs from a world one in its scope, in asking for an instance and
  // in having a party.
  static ConnectionConfig config(const RealtimeServer& server, bool scene = false) {
    ConnectionConfig c;
    c.url = server.url();
    c.environment = "env 1";
    c.scope = scene ? "world/arena/sector/levels/castle" : "world/arena";
    c.instance = scene;
    if (scene) c.party = "red&blue";
    return c;
  }

  static inline const testing::TestPki* pki_ = nullptr;
};

// With a default Answer the handshake succeeds and the client reports Connected, so tests that use
// this one look at what happens before or after the handshake.
Answer accept(const Handshake&) { return Answer{}; }

// Serves until the peer goes: sends a welcome and Ready, then echoes
// nothing but records what arrives.
struct Recorder {
  // Guards received, which the session handler fills while the test thread reads it.
  std::mutex mutex;
  std::vector<ByteBuffer> received;
  // Takes the lock itself, so it must not be called by a thread that already holds the mutex.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

// Optional parts appear in the query only when set: the first address has neither instance nor
// party. Slashes in the scope stay as they are, while a space, & and = are escaped.
TEST(ConnectionAddress, QueryAndRetrySchedule) {
  ConnectionConfig c{"wss://h/api/v1/realtime/connect", "env", "world/w", std::nullopt, false};
  EXPECT_EQ(connection_address(c), "wss://h/api/v1/realtime/connect?environment=env&scope=world/w");
  c.scope = "world/w/sector/a b";
  c.instance = true;
  c.party = "x&y=z";
  EXPECT_EQ(connection_address(c),
            "wss://h/api/v1/realtime/connect?environment=env&scope=world/w/sector/a%20b&instance=auto&party=x%26y%3Dz");

  // The delay is 500 ms doubled for each further attempt and capped at 15 s. Attempt 5 gives 500 *
  // 16 = 8000; attempt 6 would give 16000 and is cut to 15000. Attempt 40 checks that a large
  // count stays at the cap instead of overflowing.
  const std::pair<std::uint32_t, std::uint64_t> delays[] = {{1, 500},  {2, 1000},  {3, 2000},  {4, 4000},
                                                            {5, 8000}, {6, 15000}, {7, 15000}, {40, 15000}};
  for (auto [attempt, ms] : delays) EXPECT_EQ(retry_delay_ms(attempt), ms) << attempt;
}

TEST(ConnectionAddress, UrlsAreCheckedBeforeAnyTraffic) {
  // Without a port, wss gets 443. The query stays part of the target.
  auto ok = parse_realtime_url("wss://example.org/api/v1/realtime/connect?environment=e");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->tls);
  EXPECT_EQ(ok->host, "example.org");
  EXPECT_EQ(ok->port, "443");
  EXPECT_EQ(ok->target, "/api/v1/realtime/connect?environment=e");
  // Plain ws passes because the host is this machine. With no path before the query, the target
  // gets a "/" of its own.
  auto local = parse_realtime_url("ws://127.0.0.1:8080?x=1");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->port, "8080");
  EXPECT_EQ(local->target, "/?x=1");
  EXPECT_TRUE(parse_realtime_url("ws://[::1]:9/p"));

  struct Case {
    const char* url;
    const char* error;
  };
  // Each row has one thing wrong, and the whole text is compared, including the host or port it
  // quotes. 99999 is a number but beyond the 16-bit port range; 1x starts with a digit but is not
  // a number throughout.
  const Case bad[] = {
      {"https://example.org/x", "the address must begin with wss:// or ws://"},
      {"ws://example.org/x", "ws:// is only allowed to this machine; use wss:// for example.org"},
      {"wss:///x", "the address has no host"},
      {"wss://h:99999/x", "bad port 99999"},
      {"wss://h:1x/x", "bad port 1x"},
      {"wss://user@h/x", "user information in the address is not allowed"},
      {"wss://h/a b", "bad character in the path or query"},
  };
  for (const auto& c : bad) {
    auto r = parse_realtime_url(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().to_string(), c.error) << c.url;
  }
}

TEST_F(ConnectionTest, OpeningRequestOffersProtocolAndTokenAndBatchesFlowBothWays) {
  Recorder got;
  RealtimeServer server(*pki_, accept, [&](Session& s) {
    // Two messages in one batch must arrive as two separate events.
    s.send(testing::server_batch({Welcome{1, "world/arena/sector/levels/castle", 3, 0, 0, 0, 0, {}, 0}, Ready{}}));
    (void)s.send_text("text changes nothing");
    while (s.open() && !s.stopping()) {
      if (auto b = s.receive(milliseconds(20))) {
        std::lock_guard lock(got.mutex);
        got.received.push_back(std::move(*b));
      }
    }
  });
  auto conn = spawn_realtime_thread(config(server, true), std::make_shared<FixedConnectionToken>("tok-123"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.messages<Ready>().size() == 1; }));
  ASSERT_EQ(c.count<Connected>(), 1u);
  // The order matters here, not just the counts: Connecting comes first, then Connected, before
  // anything the server sent. std::get throws if one of these events is a message instead of a
  // status.
  EXPECT_TRUE(std::holds_alternative<Connecting>(std::get<ConnectionStatus>(c.events[0])));
  EXPECT_TRUE(std::holds_alternative<Connected>(std::get<ConnectionStatus>(c.events[1])));
  EXPECT_EQ(c.messages<Welcome>().at(0).player_id, 3u);

  // The token travels as a second offered subprotocol, after the real one, and not in the query,
  // which the target below shows in full.
  const auto hs = server.handshakes().at(0);
  EXPECT_EQ(hs.protocols, "zem-realtime.v1, tok-123");
  EXPECT_EQ(hs.target,
            "/api/v1/realtime/connect?environment=env%201&scope=world/arena/sector/levels/castle&instance=auto"
            "&party=red%26blue");

  ByteBuffer one;
  write_client_message(PlayerPosition{glm::vec3(1, 2, 3), 0.0f}, one);
  ASSERT_TRUE(conn.try_send(one));
  // A second batch written by hand, PlayerPosition's type byte followed by zeros. It lets the test
  // tell two messages from one merged message.
  ASSERT_TRUE(conn.try_send(ByteBuffer{0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(c.until([&] { return got.size() == 2; }));
  // Locked only after the wait, because the condition above calls size(), which takes the same
  // mutex.
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.received[0], one);  // one batch, one binary message
}

// A failed fetch counts as a failed attempt: it is reported, waited out and repeated, with the
// wait doubling each time.
TEST_F(ConnectionTest, FailingTokensBackOffAndStopEndsTheWait) {
  RealtimeServer server(*pki_, accept, [](Session&) {});
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FailingTokens>());
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 3; }));
  const auto r = c.statuses<Reconnecting>();
  EXPECT_EQ(r[0], (Reconnecting{"couldn't get a token: no tokens here", 500, 1}));
  EXPECT_EQ(r[1].delay_ms, 1000u);
  EXPECT_EQ(r[2].delay_ms, 2000u);
  EXPECT_EQ(r[2].attempt, 3u);
  EXPECT_EQ(c.count<Connecting>(), 3u);  // one per attempt
  // The token is fetched before the socket is opened, so the server sees no connection at all.
  EXPECT_EQ(server.connections(), 0);

  // The thread has just announced a wait of 2000 ms. Closed must come within 1000 ms, so the stop
  // has to cut that wait short.
  conn.request_stop();
  ASSERT_TRUE(c.until([&] { return c.count<Closed>() == 1; }, milliseconds(1000)));
  EXPECT_EQ(c.statuses<Closed>()[0].reason, "closed");
  EXPECT_TRUE(std::holds_alternative<ConnectionStatus>(c.events.back()));
}

// A 403 gets a single second chance: the first one leads to Reconnecting, the next one to Closed
// with the same reason.
TEST_F(ConnectionTest, RefusalIsRetriedOnceThenEndsTheThread) {
  RealtimeServer server(
      *pki_,
      [](const Handshake&) {
        // In order: status, body, redirect target, chosen subprotocol, delay before answering. The
        // body ends up in the reason the client reports.
        return Answer{403, "environment disabled", {}, {}, {}};
      },
      [](Session&) {});
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Closed>() == 1; }));
  const auto r = c.statuses<Reconnecting>();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Reconnecting{"refused (403 Forbidden): environment disabled", 500, 1}));
  EXPECT_EQ(c.statuses<Closed>()[0].reason, "refused (403 Forbidden): environment disabled");
  // The first try and its one repeat.
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(ConnectionTest, OtherStatusesAndAWrongSubprotocolAreRetried) {
  struct Case {
    Answer answer;
    const char* reason;
  };
  // Unlike the refusal above, the body "pay" is not quoted in the reason. A 101 alone is not
  // enough either: the third row chooses no subprotocol, and the fourth sends back the token,
  // which the client did offer but must not accept as the choice.
  const Case cases[] = {
      {Answer{402, "pay", {}, {}, {}}, "the service answered 402 Payment Required"},
      {Answer{500, "", {}, {}, {}}, "the service answered 500 Internal Server Error"},
      {Answer{101, {}, {}, "", {}}, "the service did not choose the subprotocol zem-realtime.v1"},
      {Answer{101, {}, {}, "tok", {}}, "the service did not choose the subprotocol zem-realtime.v1"},
  };
  // Each case gets its own server and connection. The answer callback refers to k, which outlives
  // both.
  for (const auto& k : cases) {
    RealtimeServer server(
        *pki_, [&](const Handshake&) { return k.answer; }, [](Session&) {});
    auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("tok"));
    Collector c{conn};
    ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 1; })) << k.reason;
    EXPECT_EQ(c.statuses<Reconnecting>()[0].reason, k.reason);
    // The subprotocol is checked before the connection is announced, so even the 101 answers give
    // no Connected.
    EXPECT_EQ(c.count<Connected>(), 0u) << k.reason;
  }
}

TEST_F(ConnectionTest, DroppedServerGivesReconnectingThenConnectedAgain) {
  std::atomic<int> sessions{0};
  RealtimeServer server(*pki_, accept, [&](Session& s) {
    // fetch_add returns the old value, so just the first session is dropped; later ones stay up
    // until the peer goes or the server stops.
    if (sessions.fetch_add(1) == 0) {
      s.drop();
      return;
    }
    while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
  });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Connected>() == 2; }));
  const auto r = c.statuses<Reconnecting>();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].delay_ms, 500u);
  // The wording depends on how the broken socket shows itself, so the test asks only that there is
  // a reason.
  EXPECT_FALSE(r[0].reason.empty());
}

// Three sessions in a row: one closes with a reason, one closes without, and the third stays.
// Waiting for the third Connected ensures that both Reconnecting events are in.
TEST_F(ConnectionTest, CloseReasonsAndUndecodableBatches) {
  zem::testing::LogCapture log("zem_realtime::client");
  std::atomic<int> sessions{0};
  RealtimeServer server(*pki_, accept, [&](Session& s) {
    const int n = sessions.fetch_add(1);
    if (n == 0) {
      // Two good messages followed by a byte that is no known type. The good ones must still be
      // delivered, and the bad one must be logged without hiding the reason of the Close that
      // follows.
      ByteBuffer b = testing::server_batch({ObjectRemoved{5}, SpawnAccepted{1, 9}});
      b.push_back(0x92);
      s.send(b);
      s.close(std::string("maintenance"));
    } else if (n == 1) {
      // With no reason in the Close, the client supplies its own text, "closed by scope".
      s.close(std::nullopt);
    } else {
      while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
    }
  });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Connected>() == 3; }));
  const auto r = c.statuses<Reconnecting>();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].reason, "maintenance");
  EXPECT_EQ(r[0].attempt, 1u);
  EXPECT_EQ(r[1].reason, "closed by scope");
  EXPECT_EQ(r[1].attempt, 2u);  // a connection that broke at once does not start the count again
  EXPECT_EQ(c.messages<ObjectRemoved>().size(), 1u);
  EXPECT_EQ(c.messages<SpawnAccepted>().size(), 1u);
  EXPECT_THAT(log.lines(), ::testing::Contains("warning|realtime: unknown message type 0x92"));
}

// A service that keeps the TCP connection open after its Close, or that
// announces a frame over the size limit and then waits: the client ends the
// connection itself, with the Close's reason or one naming the limit, not
// whatever the socket says once a long time-out has closed it.
TEST_F(ConnectionTest, HostileClosesEndTheConnectionWithTheirOwnReason) {
  // A Close frame byte by byte: 0x88 marks a final frame with the Close opcode, and 11 is the
  // payload length, made of the two-byte status 0x03E9 (1001) and the nine characters of "back
  // soon".
  const ByteBuffer close_frame = {0x88, 11, 0x03, 0xE9, 'b', 'a', 'c', 'k', ' ', 's', 'o', 'o', 'n'};
  const std::uint64_t too_big = kMaxMessageBytes + 1;
  // 0x82 is a final binary frame, and 127 says that a 64-bit length follows.
  ByteBuffer big_header = {0x82, 127};
  // The length goes out highest byte first, as WebSocket requires. The limit is 1048576, so
  // 1048577 becomes 00 00 00 00 00 10 00 01. No payload follows, so the client has to decide from
  // the header alone.
  for (int shift = 56; shift >= 0; shift -= 8) big_header.push_back(static_cast<std::uint8_t>(too_big >> shift));
  struct Case {
    const char* name;
    // A reference, so the two buffers above have to outlive the table.
    const ByteBuffer& bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"Close, TCP left open", close_frame, "back soon"},
      {"frame header over the limit", big_header, "the service sent a message over the size limit of 1048576 bytes"},
  };
  // Run over both transports, as ending a TLS connection takes different steps from ending a plain
  // one. Without certificates the server speaks plain TCP.
  for (const bool tls : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(fmt::format("{} over {}", k.name, tls ? "TLS" : "TCP"));
      // 0 while the first session waits, then 1 when the client ended it, 2
      // when it was left hanging.
      std::atomic<int> first_ended{0};
      std::atomic<int> sessions{0};
      RealtimeServer server(tls ? std::optional(*pki_) : std::nullopt, accept, [&](Session& s) {
        if (sessions.fetch_add(1) == 0) {
          // Sends the bytes as they are, so the handler can leave a Close or an unfinished frame
          // behind and do nothing more. A failed assertion here leaves only the handler, and the
          // wait on first_ended below then reports it.
          ASSERT_TRUE(s.send_raw(k.bytes));
          first_ended = s.wait_for_peer_to_end(milliseconds(30000)) ? 1 : 2;
          return;
        }
        while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
      });
      auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
      Collector c{conn};
      ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 1; }, milliseconds(30000)));
      EXPECT_EQ(c.statuses<Reconnecting>()[0].reason, k.reason);
      // The flag is set on the server's side and may lag behind the client's Reconnecting event,
      // so it is waited for too.
      ASSERT_TRUE(c.until([&] { return first_ended.load() != 0; }, milliseconds(30000)));
      EXPECT_EQ(first_ended.load(), 1);
      // The client must also recover: the second session is an ordinary one and stays up.
      ASSERT_TRUE(c.until([&] { return c.count<Connected>() == 2; }, milliseconds(30000)));
    }
  }
}

// A server that breaks every connection at once gets ever longer waits;
// only a connection that stayed up starts the count again.
TEST_F(ConnectionTest, ConnectionsThatBreakAtOnceKeepBackingOff) {
  RealtimeServer server(*pki_, accept, [](Session& s) { s.drop(); });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 3; }));
  const auto r = c.statuses<Reconnecting>();
  // Each handshake succeeded before the drop, so reaching Connected alone must not reset the
  // attempt count.
  EXPECT_EQ(c.count<Connected>(), 3u);
  EXPECT_EQ(r[0].delay_ms, 500u);
  EXPECT_EQ(r[1].delay_ms, 1000u);
  EXPECT_EQ(r[2].delay_ms, 2000u);
  EXPECT_EQ(r[2].attempt, 3u);

  std::atomic<int> sessions{0};
  RealtimeServer steady(*pki_, accept, [&](Session& s) {
    // The first two sessions break at once and the third stays up for a while, which should give
    // the attempts 1, 2 and then 1 again.
    if (sessions.fetch_add(1) < 2) {
      s.drop();
      return;
    }
    // Up long enough to count as stable, then gone.
    const auto until = Clock::now() + milliseconds(400);
    while (Clock::now() < until && s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
    s.drop();
  });
  ConnectionConfig cfg = config(steady);
  // Half of the 400 ms the third session lasts, so that session counts as stable with time to
  // spare, while the two dropped at once fall well short of it.
  cfg.stable_after = milliseconds(200);
  auto conn2 = spawn_realtime_thread(cfg, std::make_shared<FixedConnectionToken>("t"));
  Collector c2{conn2};
  ASSERT_TRUE(c2.until([&] { return c2.count<Reconnecting>() == 3; }));
  const auto r2 = c2.statuses<Reconnecting>();
  EXPECT_EQ(r2[1].attempt, 2u);
  EXPECT_EQ(r2[2].attempt, 1u);
  EXPECT_EQ(r2[2].delay_ms, 500u);
}

// A listener that completes TCP connections and never says a word.
class SilentListener {
public:
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname reads
  // it back. If a step fails, port_ stays 0, which the test checks before going on. There is no
  // accept: the kernel completes connections for a listening socket by itself and queues them.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  unsigned short port() const { return port_; }

private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Both schemes connect and then wait in vain, but at different stages, and the reason must name
// the stage.
TEST_F(ConnectionTest, ASilentServerTimesOutTheHandshakeWithItsOwnReason) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    const char* scheme;
    const char* reason;
  };
  // With wss the wait is for the server's part of the TLS handshake. With ws there is no such
  // stage, so the request goes out and its answer is what fails to come.
  const Case cases[] = {
      {"wss", "TLS handshake: timed out after 300 ms"},
      {"ws", "the service didn't answer the opening request within 300 ms"},
  };
  for (const Case& k : cases) {
    ConnectionConfig cfg;
    cfg.url = fmt::format("{}://127.0.0.1:{}/connect", k.scheme, silent.port());
    cfg.environment = "e";
    cfg.scope = "world/w";
    // Short, so that the test ends soon; both reasons quote this number.
    cfg.open_timeout = milliseconds(300);
    auto conn = spawn_realtime_thread(cfg, std::make_shared<FixedConnectionToken>("t"));
    Collector c{conn};
    ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 1; })) << k.scheme;
    EXPECT_EQ(c.statuses<Reconnecting>()[0].reason, k.reason);
    EXPECT_EQ(c.count<Connected>(), 0u);
  }
}

// A burst is read as fast as it comes, not one message per 5 ms wait.
TEST_F(ConnectionTest, AFastSenderIsReadAtItsOwnPace) {
  constexpr int kBurst = 3000;
  RealtimeServer server(*pki_, accept, [&](Session& s) {
    // Each batch holds one message, so the burst is 3000 separate WebSocket messages and not a few
    // large ones.
    for (std::uint32_t i = 0; i < kBurst; ++i) s.send(testing::server_batch({ObjectRemoved{i}}));
    while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
  });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  // At 200 messages a second the burst would take 15 s.
  ASSERT_TRUE(c.until([&] { return c.messages<ObjectRemoved>().size() == kBurst; }, milliseconds(7500)))
      << c.messages<ObjectRemoved>().size();
}

TEST_F(ConnectionTest, UndecodableMessagesAreLoggedOnceThenCounted) {
  zem::testing::LogCapture log("zem_realtime::client");
  std::atomic<int> sessions{0};
  RealtimeServer server(*pki_, accept, [&](Session& s) {
    if (sessions.fetch_add(1) == 0) {
      // Of these 50 bad messages the first is logged in full, and the other 49 are summed up in
      // one line.
      for (int i = 0; i < 50; ++i) s.send(ByteBuffer{0x92});
      // Sent after the bad ones: its arrival shows that undecodable messages neither end the
      // connection nor stop later ones.
      s.send(testing::server_batch({Ready{}}));
      s.close(std::string("bye"));
    } else {
      while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
    }
  });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  // By the second Connected the first session is over, so its summary line must have been written.
  ASSERT_TRUE(c.until([&] { return c.count<Connected>() == 2; }));
  EXPECT_EQ(c.messages<Ready>().size(), 1u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|realtime: unknown message type 0x92",
                                                   "warning|realtime: 49 more undecodable messages were not logged"}));
}

TEST_F(ConnectionTest, SameOriginRedirectsAreFollowedOthersRefused) {
  RealtimeServer server(
      *pki_,
      [](const Handshake& h) {
        // A target under /moved is accepted and any other is redirected there, so the client
        // connects only if it follows the redirect.
        if (h.target.starts_with("/moved")) return Answer{};
        return Answer{307, "", "/moved/here", {}, {}};
      },
      [](Session& s) {
        while (s.open() && !s.stopping()) (void)s.receive(milliseconds(20));
      });
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Connected>() == 1; }));
  // Index 1 is the second request. The redirect gives the whole new target, so the old query is
  // not carried over.
  EXPECT_EQ(server.handshakes().at(1).target, "/moved/here");

  RealtimeServer away(
      *pki_,
      [](const Handshake&) {
        // Another host and port. The opening request carries the token, so following this redirect
        // would hand it to a different server.
        return Answer{302, "", "wss://127.0.0.2:1/x", {}, {}};
      },
      [](Session&) {});
  auto conn2 = spawn_realtime_thread(config(away), std::make_shared<FixedConnectionToken>("t"));
  Collector c2{conn2};
  ASSERT_TRUE(c2.until([&] { return c2.count<Reconnecting>() == 1; }));
  EXPECT_EQ(c2.statuses<Reconnecting>()[0].reason, "refused a redirect to another origin: wss://127.0.0.2:1/x");
}

TEST_F(ConnectionTest, StopDuringTheHandshakeEndsQuickly) {
  RealtimeServer server(
      *pki_,
      [](const Handshake&) {
        // The answer is held back for 5 s, so the stop arrives while the client is waiting for it.
        return Answer{101, {}, {}, "zem-realtime.v1", milliseconds(5000)};
      },
      [](Session&) {});
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  // Once the server has recorded the request, the client is known to be past TLS and waiting for
  // the answer.
  ASSERT_TRUE(c.until([&] { return !server.handshakes().empty(); }));
  const auto start = Clock::now();
  conn.request_stop();
  ASSERT_TRUE(c.until([&] { return c.count<Closed>() == 1; }, milliseconds(2000)));
  // Far below both the 5 s delay and the 2 s allowed above, so the wait must be interrupted and
  // not run out.
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  EXPECT_EQ(c.statuses<Closed>()[0].reason, "closed");
  EXPECT_EQ(c.count<Connected>(), 0u);
}

TEST_F(ConnectionTest, UntrustedCertificateIsATlsFailure) {
  // A second set of certificates in its own directory, apart from the one the fixture made
  // trusted. The directory is declared first, so it outlives the server.
  zem::testing::TempDir other("zem-realtime-other");
  auto pki = testing::make_test_pki(other.path());
  ASSERT_TRUE(pki);
  RealtimeServer server(*pki, accept, [](Session&) {});
  auto conn = spawn_realtime_thread(config(server), std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Reconnecting>() == 1; }));
  EXPECT_THAT(c.statuses<Reconnecting>()[0].reason, StartsWith("TLS handshake: "));
  // The failure comes before the opening request, so the token is not sent to a server the client
  // cannot verify.
  EXPECT_EQ(server.handshakes().size(), 0u);
}

TEST_F(ConnectionTest, BadAddressEndsTheThread) {
  // Port 0 parses as a number but is not a port one can connect to.
  ConnectionConfig cfg{"wss://h:0/x", "e", "world/w", std::nullopt, false};
  auto conn = spawn_realtime_thread(cfg, std::make_shared<FixedConnectionToken>("t"));
  Collector c{conn};
  ASSERT_TRUE(c.until([&] { return c.count<Closed>() == 1; }));
  // Two events in all, Closed among them, leave no room for a retry with its own Reconnecting and
  // Connecting: an address that cannot be used ends the thread at once.
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.statuses<Closed>()[0].reason, "bad address: bad port 0");
}

}  // namespace
}  // namespace zem_realtime
