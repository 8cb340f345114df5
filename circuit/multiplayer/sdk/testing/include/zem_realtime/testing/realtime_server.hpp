// For tests: a realtime server on 127.0.0.1 (port 0) speaking WebSocket over
// TLS (or plain, for loopback tests), with a private certificate authority
// made by the openssl tool. Each accepted connection runs the test's
// `Serve` function on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_realtime/protocol.hpp"

namespace zem_realtime::testing {

// A CA certificate and a server certificate and key for 127.0.0.1 and
// localhost, signed by that CA.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
zem::Result<TestPki> make_test_pki(const std::filesystem::path& dir);
// One PKI for the whole test program, made on first use in a temporary
// folder, with its CA trusted through SSL_CERT_FILE. Throws when openssl
// fails.
const TestPki& trusted_test_pki();

// The opening request as the server saw it.
struct Handshake {
  std::string target;     // path and query
  std::string protocols;  // the sec-websocket-protocol header
  std::string host;
};

struct Answer {
  unsigned status = 101;  // 101 accepts; any other status refuses with `body`
  std::string body;
  std::string location;                         // sent with a 3xx status
  std::string subprotocol = "zem-realtime.v1";  // chosen on accepting; empty: none
  std::chrono::milliseconds delay{0};           // waited before answering
};

// One accepted WebSocket; used only on its own thread.
class Session {
public:
  struct Impl;
  explicit Session(Impl& impl) : impl_(impl) {}
  const Handshake& handshake() const;
  bool send(const ByteBuffer& batch);
  bool send_text(std::string_view text);
  // The next binary message within `timeout`; none on time-out, after the
  // peer closed, or when the server stops. Text messages are skipped.
  std::optional<ByteBuffer> receive(std::chrono::milliseconds timeout);
  bool open() const;
  // A Close frame with code 1000 and the reason, or a Close without payload.
  void close(std::optional<std::string> reason);
  // Ends the TCP connection without a Close.
  void drop();
  // Writes bytes as they stand beneath the WebSocket framing: frames a
  // well-behaved server would never send.
  bool send_raw(const ByteBuffer& bytes);
  // Keeps the connection open, discarding what arrives, until the peer ends
  // it (true) or `timeout` passes or the server stops (false).
  bool wait_for_peer_to_end(std::chrono::milliseconds timeout);
  bool stopping() const;

private:
  Impl& impl_;
};

class RealtimeServer {
public:
  using Decide = std::function<Answer(const Handshake&)>;
  using Serve = std::function<void(Session&)>;

  // Plain WebSocket when `pki` is empty.
  RealtimeServer(std::optional<TestPki> pki, Decide decide, Serve serve);
  ~RealtimeServer();
  RealtimeServer(const RealtimeServer&) = delete;
  RealtimeServer& operator=(const RealtimeServer&) = delete;

  unsigned short port() const;
  // "wss://127.0.0.1:{port}{path}" (or ws://).
  std::string url(std::string_view path = "/api/v1/realtime/connect") const;
  std::vector<Handshake> handshakes() const;
  int connections() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem_realtime::testing
