// One realtime connection on a network thread of its own. The game side
// talks to it through two bounded queues (batches out, events in) and a stop
// flag; the thread gets a token, opens a WebSocket ("zem-realtime.v1") to
// the service, pumps binary messages both ways, and after a failure waits
// with an exponential backoff and connects again until it is stopped or
// meets a failure that retrying cannot mend.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_realtime/protocol.hpp"

namespace zem_realtime {

// Where tokens come from; shared by the game side and every connection
// thread, and called from several threads at once.
class TokenSource {
public:
  virtual ~TokenSource() = default;
  // A fresh token for one connection attempt. `stop` is set when the
  // connection is being released: a long request should give up then.
  virtual zem::Result<std::string> fetch(const std::atomic<bool>& stop) const = 0;
};

struct ConnectionConfig {
  std::string url;  // "wss://..." or "ws://..." (the latter only to a loopback host)
  std::string environment;
  std::string scope;  // "world/{}" or "world/{}/sector/{}"
  std::optional<std::string> party;
  bool instance = false;  // scene connections
  // Each of the TCP connect, the TLS handshake and the WebSocket opening
  // must finish within this.
  std::chrono::milliseconds open_timeout{15'000};
  // A connection that stayed up this long starts the retry count again; one
  // that breaks sooner keeps backing off.
  std::chrono::milliseconds stable_after{10'000};
};

inline constexpr std::size_t kCommandCapacity = 256;
inline constexpr std::size_t kEventCapacity = 4096;
// Largest message accepted from the service.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

namespace detail {
struct ConnectionShared;
}

// The game side's handle. Releasing it sets the stop flag and waits for the
// thread to end (it sees the flag within a few milliseconds, also while it
// fetches a token, connects or waits to retry), so none outlives it.
class RealtimeConnection {
public:
  RealtimeConnection() = default;
  RealtimeConnection(RealtimeConnection&&) noexcept;
  RealtimeConnection& operator=(RealtimeConnection&&) noexcept;
  ~RealtimeConnection();

  // Hands one batch to the thread without waiting; false (and the batch is
  // lost) when the queue is full or the thread has ended.
  bool try_send(ByteBuffer batch);
  // Sets the stop flag without waiting.
  void request_stop();
  bool valid() const { return shared_ != nullptr; }

  // Batches that could not be handed over; kept by the game side.
  std::uint64_t dropped_batches = 0;

private:
  friend RealtimeConnection spawn_realtime_thread(ConnectionConfig, std::shared_ptr<const TokenSource>);
  friend std::vector<ConnectionEvent> take_connection_events(RealtimeConnection&);
  void release();

  std::shared_ptr<detail::ConnectionShared> shared_;
  std::thread thread_;
};

// Starts the thread "zem-realtime {scope}". Panics "spawn realtime thread"
// when the system refuses a thread.
RealtimeConnection spawn_realtime_thread(ConnectionConfig config, std::shared_ptr<const TokenSource> tokens);

// Every event waiting now, in order, without waiting.
std::vector<ConnectionEvent> take_connection_events(RealtimeConnection& connection);

// "{url}?environment={}&scope={}", then "&instance=auto" and "&party={}";
// the values percent-encoded ("/" kept).
std::string connection_address(const ConnectionConfig& config);

// The wait after the n-th failure in a row: min(250 * 2^min(n, 6), 15000).
std::uint64_t retry_delay_ms(std::uint32_t attempt);

// A parsed connect address.
struct RealtimeUrl {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query, at least "/"
};
// Accepts "wss://" to any host and "ws://" only to a loopback host (the
// token travels in the opening request).
zem::Result<RealtimeUrl> parse_realtime_url(std::string_view url);

}  // namespace zem_realtime
