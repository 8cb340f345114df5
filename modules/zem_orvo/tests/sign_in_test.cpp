/*
 * Runs the real sign-in worker against a scripted loopback server and compares the events it
 * sends. Service plays the account service: it hands out one device code, then answers each poll
 * from a list. Tests start the worker, drain its channel until it closes, and then look at the
 * events, the token file and the recorded requests. Time is shortened through SignInPacing where a
 * test has to sit through several polls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_orvo/sign_in.hpp"
#include "zem_orvo/token.hpp"

namespace zem_orvo {
namespace {

using zem_http::testing::LoopbackServer;
using zem_http::testing::RecordedRequest;
using zem_http::testing::ScriptedResponse;

// 4 + 40 characters make the 44 that is_orvo_token asks for.
const std::string kToken = "zot_" + std::string(40, 'k');

ScriptedResponse json(unsigned status, std::string body) {
  return {.status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}
ScriptedResponse grant_error(std::string_view code) { return json(400, R"({"error":")" + std::string(code) + R"("})"); }

// Every event until the worker ends.
std::vector<SignInEvent> drain(SignInHandle& handle) {
  std::vector<SignInEvent> events;
  while (auto e = handle.events.recv()) events.push_back(std::move(*e));
  // recv yields nothing once the worker is gone and its sender with it, so returning from here
  // also means the thread has finished its work.
  return events;
}

// A service that hands out one device code and answers the polls in turn
// (the last answer repeats).
struct Service {
  // The poll handler keeps a pointer to this object, so a Service must stay where it was built
  // while its server runs.
  LoopbackServer server;
  std::atomic<std::size_t> polls{0};
  explicit Service(std::vector<ScriptedResponse> answers, std::int64_t expires_in = 600) {
    server.on("/api/oauth/device/code", json(200, R"({"device_code":"dev/1+","user_code":"WDJB-MJHT",)"
                                                  R"("verification_uri":"https://orvo.example/device","expires_in":)" +
                                                      std::to_string(expires_in) + R"(,"interval":1})"));
    server.on("/api/oauth/token", [this, answers](const RecordedRequest&) {
      const std::size_t i = polls.fetch_add(1);
      // Needs at least one answer: with an empty list, size() - 1 would wrap around and the index
      // would be out of range. With three answers, the polls get 0, 1, 2, 2 and so on.
      return answers[std::min(i, answers.size() - 1)];
    });
  }
  SignInHandle start(std::optional<std::filesystem::path> file = std::nullopt) {
    // The service's seconds last 2 ms here.
    return start_orvo_sign_in(orvo_client_new(server.url("/api/"), std::nullopt), "zem-editor", std::move(file),
                              SignInPacing{std::chrono::milliseconds(2)});
  }
};

// Follows one sign-in through both answers that keep it polling. The interval starts at 1, so the
// first two waits last 2 ms each; slow_down raises it to 6, which makes the third 12 ms. The
// lifetime of 600 is 1.2 s at this pace, far more than the waits need.
TEST(OrvoSignIn, PendingThenSlowDownThenApprovedSavesTheToken) {
  Service service({grant_error("authorization_pending"), grant_error("slow_down"),
                   json(200, R"({"access_token":")" + kToken + R"(","token_type":"Bearer"})")});
  zem::testing::TempDir dir("zem-orvo-sign-in");
  // The "settings" folder does not exist yet, so saving has to create it.
  const auto file = orvo_token_path(dir / "settings");
  SignInHandle handle = service.start(file);
  const auto events = drain(handle);

  ASSERT_EQ(events.size(), 2u);
  const auto* code = std::get_if<DeviceCode>(&events[0]);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->user_code, "WDJB-MJHT");
  EXPECT_EQ(code->verification_uri, "https://orvo.example/device");
  EXPECT_EQ(code->expires_in, 600);
  const auto* done = std::get_if<SignedIn>(&events[1]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->token, kToken);
  EXPECT_EQ(done->save_error, std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(load_orvo_token(file), kToken);

  const auto requests = service.server.requests();
  // One request for the device code and three polls.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "client_id=zem-editor");
  EXPECT_EQ(requests[0].header("user-agent"), "Zem/0.1.5 zem_orvo");
  // The device code "dev/1+" holds two characters that must be escaped, which shows that the form
  // is encoded.
  EXPECT_EQ(requests[1].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev%2F1%2B&client_id=zem-"
            "editor");
  EXPECT_EQ(requests[1].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(OrvoSignIn, EndsWithTheReason) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> answers;
    std::int64_t expires_in;
    std::string reason;
  };
  // In the "expired here" case lifetime and interval are both 1. The deadline is fixed before the
  // wait begins, so it has passed when the wait ends and the worker gives up without a poll. The
  // 502 case has no JSON to quote, so its reason names the status instead.
  const Case cases[] = {
      {"denied", {grant_error("authorization_pending"), grant_error("access_denied")}, 600, std::string(kSignInDenied)},
      {"expired at the service", {grant_error("expired_token")}, 600, std::string(kSignInExpired)},
      // The code's lifetime ran out while still pending.
      {"expired here", {grant_error("authorization_pending")}, 1, std::string(kSignInExpired)},
      {"unknown grant error",
       {json(400, R"({"error":"invalid_client","error_description":"Unknown client."})")},
       600,
       "The sign-in failed: Unknown client."},
      {"a token of another form",
       {json(200, R"({"access_token":"short"})")},
       600,
       "The account service sent a sign-in token of an unexpected form."},
      {"no JSON", {{.status = 502, .body = "<html>bad gateway</html>"}}, 600, "The account service answered 502."},
  };
  for (const Case& c : cases) {
    Service service(c.answers, c.expires_in);
    zem::testing::TempDir dir("zem-orvo-sign-in");
    const auto file = dir / "orvo_token";
    SignInHandle handle = service.start(file);
    const auto events = drain(handle);
    // Every case gets its device code first, so the failure is the second event.
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_TRUE(std::holds_alternative<DeviceCode>(events[0])) << c.name;
    const auto* failed = std::get_if<SignInFailed>(&events[1]);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->reason, c.reason) << c.name;
    // No failed sign-in may leave a token file behind, not even the one that received a token of
    // the wrong form.
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
  }
}

TEST(OrvoSignIn, RefusedBeforeAnyCodeIsShown) {
  LoopbackServer server;
  server.on("/oauth/device/code", json(503, R"({"error":"temporarily_unavailable"})"));
  SignInHandle refused = start_orvo_sign_in(orvo_client_new(server.url(), std::nullopt), "zem-editor");
  auto events = drain(refused);
  ASSERT_EQ(events.size(), 1u);
  // The reply has no error_description, so the error code itself is shown.
  EXPECT_EQ(std::get<SignInFailed>(events[0]).reason, "The sign-in failed: temporarily_unavailable");

  // Plain http away from this computer never carries the exchange.
  SignInHandle insecure = start_orvo_sign_in(orvo_client_new("http://orvo.invalid", std::nullopt), "zem-editor");
  events = drain(insecure);
  ASSERT_EQ(events.size(), 1u);
  // The address check fails before a request is made, so the host name is never looked up.
  EXPECT_EQ(std::get<SignInFailed>(events[0]).reason,
            "the account service address must use https: http://orvo.invalid");
}

TEST(OrvoSignIn, CancelEndsTheWorkerWithoutAnEvent) {
  Service service({grant_error("authorization_pending")});
  // Started with the normal pacing instead of service.start: the interval of 1 is then a full
  // second, which leaves time for the cancel to arrive during the first wait.
  SignInHandle handle = start_orvo_sign_in(orvo_client_new(service.server.url("/api"), std::nullopt), "zem-editor");
  auto first = handle.events.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<DeviceCode>(*first));
  handle.cancel->store(true);
  // The channel closes once the worker is gone; nothing more came.
  EXPECT_EQ(handle.events.recv(), std::nullopt);
}

}  // namespace
}  // namespace zem_orvo
