// For tests: an HTTP/1.1 server on 127.0.0.1 with a port the system picks.
// Each test starts one, scripts its answers per path and reads back every
// request it received. Link `zem_http_testing` (TEST_DEPS zem_http zem_http_testing).
//
//   zem_http::testing::LoopbackServer server;
//   server.on("/circuits", {.status = 200, .body = R"({"items":[]})"});
//   ... client sends to server.url("/circuits?page=1") ...
//   EXPECT_EQ(server.requests()[0].target, "/circuits?page=1");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zem_http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

struct ScriptedResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // When not empty the body is sent with chunked transfer encoding, one
  // chunk per entry (and `body` is ignored).
  std::vector<std::string> chunks{};
  // Waited before the answer's head.
  std::chrono::milliseconds delay{0};
  // Waited before each chunk after the first.
  std::chrono::milliseconds chunk_delay{0};
  // Declares this Content-Length whatever the body holds, sends the body and
  // closes the connection: a body cut short.
  std::optional<std::uint64_t> declared_length{};
  // Closes the connection without answering.
  bool drop = false;
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

class LoopbackServer {
public:
  // Starts listening at once. Unscripted paths answer 404 with an empty body.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" followed by `target`.
  std::string url(std::string_view target = "") const;

  // A route matches a request whose whole target equals it, else one whose
  // path (target without query) equals it; the whole-target match wins.
  // Scripting a route again replaces it.
  void on(std::string route, ScriptedResponse response);
  void on(std::string route, Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

  // Stops accepting, breaks open connections and waits for their threads;
  // pending delays end at once. Called by the destructor.
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem_http::testing
