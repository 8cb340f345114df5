// The token request against an HTTP server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "zem_http/testing/loopback_server.hpp"
#include "zem_multiplayer/settings.hpp"

namespace zem_multiplayer {
namespace {

using zem_http::testing::LoopbackServer;
using zem_http::testing::ScriptedResponse;

// Sends real token requests to a scripted loopback server and checks both sides: what the server
// received and what fetch returned. The helper builds a new TokenSource for each call with a stop
// flag that stays false. The stop test builds its own source, because it has to raise the flag
// during the request.
zem::Result<std::string> fetch(const std::string& url) {
  std::atomic<bool> stop{false};
  TokenSource source(url, "env \"1\"", "p-00ff");
  return source.fetch(stop);
}

TEST(TokenRequest, PostsEnvironmentAndSidAndReadsTheToken) {
  LoopbackServer server;
  server.on("/multiplayer/tokens/anonymous", ScriptedResponse{.status = 200, .body = R"({"token":"tok-1"})"});
  auto token = fetch(server.url("/multiplayer/tokens/anonymous"));
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(*token, "tok-1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The quotes inside the environment must arrive escaped, or the body would not be valid JSON.
  EXPECT_EQ(requests[0].body, R"({"environment":"env \"1\"","sid":"p-00ff"})");
  EXPECT_EQ(requests[0].header("user-agent"), "Zem/0.1.5 zem_multiplayer");
  EXPECT_THAT(requests[0].header("content-type").value_or(""), ::testing::StartsWith("application/json"));
}

TEST(TokenRequest, FailuresCarryTheirReason) {
  LoopbackServer server;
  server.on("/refused", ScriptedResponse{.status = 403, .body = R"({"error":{"message":"environment disabled"}})"});
  server.on("/broken", ScriptedResponse{.status = 500, .body = "oops"});
  server.on("/no-token", ScriptedResponse{.status = 200, .body = R"({"error":"x"})"});
  server.on("/not-json", ScriptedResponse{.status = 200, .body = "<html>"});
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {server.url("/refused"), "environment disabled"},
      {server.url("/broken"), "the token endpoint answered 500"},
      {server.url("/no-token"), "no token in the reply"},
      {"http://example.org/token", "the token URL must use https:// (plain http:// only to this machine)"},
      {"", "set the backend token URL in Project \u2192 Multiplayer"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().to_string(), c.error) << c.url;
  }
  auto bad = fetch(server.url("/not-json"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().to_string().empty());
  // Each fetch is a new request: nothing is cached.
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace zem_multiplayer

namespace zem_multiplayer {
namespace {

TEST(TokenRequest, AStopEndsTheWaitForASlowEndpoint) {
  LoopbackServer server;
  server.on("/slow", ScriptedResponse{.status = 200, .body = R"({"token":"late"})", .delay = std::chrono::seconds(3)});
  TokenSource source(server.url("/slow"), "e", "p-1");
  std::atomic<bool> stop{false};
  // Raises the flag 50 ms into a reply that takes 3 seconds, so fetch is already waiting by then.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = source.fetch(stop);
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "stopped");
  // The limit lies below the 3 second delay, so passing means that fetch didn't sit out the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The abandoned request ends with the server; the source waits for it.
  server.stop();
}

}  // namespace
}  // namespace zem_multiplayer
