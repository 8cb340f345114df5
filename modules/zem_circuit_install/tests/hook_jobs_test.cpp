#include "zem_circuit_install/hook_jobs.hpp"

#include "zem_http/testing/loopback_server.hpp"

#include <gtest/gtest.h>

namespace zem_circuit_install {
namespace {
using namespace std::chrono_literals;
using zem_http::testing::LoopbackServer;
using zem_http::testing::ScriptedResponse;

TEST(HookJobs, BodiesAreCompactWithKeysInOrder) {
  EXPECT_EQ(create_job_body("steam", "My \"Game\"", "package"),
            R"({"hook":"steam","project":"My \"Game\"","stage":"package","zem":"0.1.5"})");
  struct Case {
    JobUpdate change;
    std::string body;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{.fraction = 0.5f}, R"({"fraction":0.5})"},
      {{.status = "running", .platform_build = "b-7"}, R"({"status":"running","platform_build":"b-7"})"},
      {{"done", "upload", "All set.", 1.0f, "42"},
       R"({"status":"done","stage":"upload","message":"All set.","fraction":1.0,"platform_build":"42"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(update_job_body(c.change), c.body);
  EXPECT_EQ(append_logs_body({"one", "two \u00e9"}), "{\"lines\":[\"one\",\"two \u00e9\"]}");
  EXPECT_EQ(append_logs_body({}), R"({"lines":[]})");
}

TEST(HookJobs, CallsSendTheirRequestsAndReadTheJob) {
  LoopbackServer server;
  server.on("/api/hook/jobs", ScriptedResponse{.status = 201, .body = R"({"job": {"id": "j 1", "status": "queued"}})"});
  server.on("/api/hook/jobs/j%201",
            ScriptedResponse{.body = R"({"job": {"id": "j 1", "status": "running", "cancel_requested": true}} )"});
  server.on("/api/hook/jobs/j%201/logs", ScriptedResponse{.body = "null"});
  auto client = registry_agent(server.url("/api/"), "tok", {5000ms, 2000ms});

  auto created = create_hook_job(client, "steam", "Game", "package");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, (zem_circuit::RemoteJob{"j 1", "queued", false}));
  auto updated = update_hook_job(client, created->id, JobUpdate{});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_TRUE(updated->cancel_requested);
  ASSERT_TRUE(append_hook_job_logs(client, created->id, {"a", "b"}));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {"POST /api/hook/jobs", R"({"hook":"steam","project":"Game","stage":"package","zem":"0.1.5"})"},
      {"PATCH /api/hook/jobs/j%201", "{}"},
      {"POST /api/hook/jobs/j%201/logs", R"({"lines":["a","b"]})"},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method + " " + seen[i].target, expected[i].first);
    EXPECT_EQ(seen[i].body, expected[i].second);
    EXPECT_EQ(seen[i].header("content-type"), "application/json");
    EXPECT_EQ(seen[i].header("authorization"), "Bearer tok");
    EXPECT_EQ(seen[i].header("user-agent"), "Zem/0.1.5 zem_circuit");
  }
}

TEST(HookJobs, FailuresBecomeRegistryErrors) {
  LoopbackServer server;
  server.on("/hook/jobs/a/logs", ScriptedResponse{.status = 204});
  server.on("/hook/jobs/b",
            ScriptedResponse{.status = 401, .body = R"({"error": {"code": "expired", "message": "Sign in again."}})"});
  server.on("/hook/jobs/c", ScriptedResponse{.status = 500});
  server.on("/hook/jobs/d",
            ScriptedResponse{.body = R"({"job": {"id": "d", "pad": ")" + std::string(1 << 20, 'x') + "\"}}"});
  server.on("/hook/jobs/e", ScriptedResponse{.body = R"({"job": {"status": "x"}})"});
  auto client = registry_agent(server.url(""), std::nullopt, {5000ms, 2000ms});

  auto empty_append = append_hook_job_logs(client, "a", {"x"});
  ASSERT_FALSE(empty_append);
  EXPECT_EQ(empty_append.error().code, "network");
  EXPECT_EQ(empty_append.error().status, 0);

  struct Case {
    std::string id;
    std::string code;
    std::string message;  // empty: a "Couldn't reach" message
    std::uint16_t status;
  };
  const Case cases[] = {
      {"b", "expired", "Sign in again.", 401},
      {"c", "http_500", "The Circuit API answered 500.", 500},
      {"d", "network", "", 0},
      {"e", "network", "", 0},
  };
  for (const Case& c : cases) {
    auto r = update_hook_job(client, c.id, {.fraction = 0.25f});
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code, c.code) << c.id;
    EXPECT_EQ(r.error().status, c.status) << c.id;
    if (c.message.empty())
      EXPECT_TRUE(r.error().message.starts_with("Couldn't reach the Circuit API: ")) << c.id;
    else
      EXPECT_EQ(r.error().message, c.message) << c.id;
  }
  EXPECT_FALSE(server.requests()[1].header("authorization"));

  LoopbackServer gone_server;
  auto gone = registry_agent(gone_server.url(""), std::nullopt, {2000ms, 1000ms});
  gone_server.stop();
  auto unreachable = create_hook_job(gone, "steam", "g", "s");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "network");
  EXPECT_EQ(unreachable.error().status, 0);
}

}  // namespace
}  // namespace zem_circuit_install
