#include "zem_editor_hook_host/job_service.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <thread>

#include "job_fixture.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_json/codec.hpp"

namespace zem_editor::hook_host {
namespace {

using namespace std::chrono_literals;
using zem_http::testing::LoopbackServer;
using zem_http::testing::RecordedRequest;
using zem_http::testing::ScriptedResponse;

constexpr std::string_view kCreated = R"({"job":{"id":"r 1","status":"running"}})";

// The mirror's seam reaches the registry client's job calls unchanged.
TEST(HookJobService, RequestsCarryTheirBodiesInOrder) {
  LoopbackServer server;
  server.on("/api/v1/hook/jobs", ScriptedResponse{.status = 201, .body = std::string(kCreated)});
  server.on("/api/v1/hook/jobs/r%201",
            ScriptedResponse{.body = R"({"job":{"id":"r 1","status":"running","cancel_requested":true}})"});
  server.on("/api/v1/hook/jobs/r%201/logs", ScriptedResponse{.body = "{}"});
  HttpHookJobService adapter(zem_circuit_install::registry_agent(server.url("/api/v1//"), "tok-1"));
  HookJobService& service = adapter;

  auto created = service.create_hook_job("steam", "Demo \"Game\"", "upload");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, (RemoteJob{"r 1", "running", false}));
  auto changed = service.update_hook_job("r 1", JobUpdate{"succeeded", std::nullopt, std::nullopt, 0.5f, "b-1"});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->cancel_requested);
  ASSERT_TRUE(service.update_hook_job("r 1", JobUpdate{}));
  const std::vector<std::string> lines{"one", "two \u00e9"};
  ASSERT_TRUE(service.append_hook_job_logs("r 1", lines));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/hook/jobs");
  EXPECT_EQ(seen[0].body, R"({"hook":"steam","project":"Demo \"Game\"","stage":"upload","zem":"0.1.5"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].target, "/api/v1/hook/jobs/r%201");
  EXPECT_EQ(seen[1].body, R"({"status":"succeeded","fraction":0.5,"platform_build":"b-1"})");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[3].target, "/api/v1/hook/jobs/r%201/logs");
  EXPECT_EQ(seen[3].body, "{\"lines\":[\"one\",\"two \u00e9\"]}");
}

TEST(HookJobService, FailuresMapToTheirCodes) {
  LoopbackServer server;
  server.on("/hook/jobs",
            ScriptedResponse{.status = 401, .body = R"({"error":{"code":"unauthorized","message":"Sign in first."}})"});
  server.on("/hook/jobs/a", ScriptedResponse{.status = 500});
  server.on("/hook/jobs/b", ScriptedResponse{.status = 200, .body = std::string(1024 * 1024 + 10, ' ')});
  server.on("/hook/jobs/a/logs", ScriptedResponse{.status = 204});
  server.on("/hook/jobs/c", ScriptedResponse{.body = R"({"job":{"status":"running"}})"});
  HttpHookJobService service(zem_circuit_install::registry_agent(server.url(), std::nullopt));

  EXPECT_EQ(service.create_hook_job("h", "p", "validate").error(),
            (RegistryError{"unauthorized", "Sign in first.", 401}));
  EXPECT_EQ(service.update_hook_job("a", {}).error(),
            (RegistryError{"http_500", "The Circuit API answered 500.", 500}));
  EXPECT_EQ(service.update_hook_job("b", {}).error().code, "network");
  EXPECT_EQ(
      service.update_hook_job("c", {}).error().message.rfind("Couldn't reach the Circuit API: missing field `id`", 0),
      0u);
  const std::vector<std::string> lines{"x"};
  auto appended = service.append_hook_job_logs("a", lines);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().code, "network");
  EXPECT_EQ(appended.error().status, 0);
  EXPECT_FALSE(server.requests()[0].header("authorization"));

  server.stop();
  auto unreachable = service.create_hook_job("h", "p", "validate");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "network");
  EXPECT_TRUE(unreachable.error().message.starts_with("Couldn't reach the Circuit API: "))
      << unreachable.error().message;
}

class LoopbackJobTest : public JobFixture {
protected:
  HookJobServices services(LoopbackServer& server) {
    HookJobServices s = no_builds();
    s.mirror_wait = 20ms;
    s.mirror_flush = std::chrono::hours(1);
    s.connect_job_service = [&server](const std::string& token) -> std::unique_ptr<HookJobService> {
      return std::make_unique<HttpHookJobService>(zem_circuit_install::registry_agent(server.url("/api/v1"), token));
    };
    return s;
  }

  // Waits for the mirror's last change, the one that carries a status.
  static std::vector<RecordedRequest> until_final_patch(LoopbackServer& server) {
    for (int i = 0; i < 3000; ++i) {
      auto seen = server.requests();
      if (!seen.empty() && seen.back().method == "PATCH" && seen.back().body.find("\"status\"") != std::string::npos)
        return seen;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the mirror never sent its final change";
    return server.requests();
  }
};

TEST_F(LoopbackJobTest, ALongLogReachesTheServiceInOrderedBatches) {
  LoopbackServer server;
  server.on("/api/v1/hook/jobs", ScriptedResponse{.body = std::string(kCreated)});
  server.on("/api/v1/hook/jobs/r%201", ScriptedResponse{.body = std::string(kCreated)});
  server.on("/api/v1/hook/jobs/r%201/logs", ScriptedResponse{.body = "{\"ok\":true}"});
  auto card = make_hook("for i in $(seq 1 450); do echo \"line $i\"; done\n");
  HookJobSpec spec = make_spec(card, HookStage::Upload);
  spec.token = "tok-2";
  Outcome out = run(spec, make_record(HookStage::Upload), services(server));
  EXPECT_EQ(out.record.status, JobStatus::Succeeded);

  auto seen = until_final_patch(server);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].body, R"({"hook":"demo","project":"Demo Game","stage":"upload","zem":"0.1.5"})");
  std::vector<std::string> sent;
  for (const RecordedRequest& r : seen) {
    if (r.path() != "/api/v1/hook/jobs/r%201/logs") continue;
    auto body = zem_json::read_text<zem_json::Value>(r.body);
    ASSERT_TRUE(body);
    const zem_json::Array& lines = body->find("lines")->as_array();
    EXPECT_LE(lines.size(), 200u);
    for (const zem_json::Value& line : lines) sent.push_back(line.as_string());
  }
  ASSERT_EQ(sent.size(), 450u);
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], fmt::format("line {}", i + 1));
  EXPECT_EQ(seen.back().body, R"({"status":"succeeded","message":"Done."})");
  EXPECT_EQ(seen.back().header("authorization"), "Bearer tok-2");
}

TEST_F(LoopbackJobTest, TheServiceAsksForACancel) {
  LoopbackServer server;
  server.on("/api/v1/hook/jobs", ScriptedResponse{.body = std::string(kCreated)});
  server.on("/api/v1/hook/jobs/r%201",
            ScriptedResponse{.body = R"({"job":{"id":"r 1","status":"cancelling","cancel_requested":true}})"});
  auto card = make_hook("read line\nexit 4\n");
  HookJobSpec spec = make_spec(card, HookStage::Upload);
  spec.token = "tok-3";
  Outcome out = run(spec, make_record(HookStage::Upload), services(server));
  EXPECT_EQ(out.record.status, JobStatus::Cancelled);
  EXPECT_EQ(out.record.message, "Cancelled.");
  auto seen = until_final_patch(server);
  EXPECT_EQ(seen.back().body, R"({"status":"cancelled","message":"Cancelled."})");
}

// Without a test's own seam the mirror goes where the registry client goes:
// ZEM_CIRCUIT_API when set, the built-in endpoint otherwise.
TEST_F(LoopbackJobTest, TheEditorsServiceUsesTheRegistryClientsBase) {
  struct RestoreApi {
    const char* was = ::getenv("ZEM_CIRCUIT_API");
    std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ~RestoreApi() {
      if (saved)
        ::setenv("ZEM_CIRCUIT_API", saved->c_str(), 1);
      else
        ::unsetenv("ZEM_CIRCUIT_API");
    }
  } restore;
  LoopbackServer server;
  server.on("/api/v1/hook/jobs", ScriptedResponse{.body = std::string(kCreated)});
  server.on("/api/v1/hook/jobs/r%201", ScriptedResponse{.body = std::string(kCreated)});
  ::setenv("ZEM_CIRCUIT_API", server.url("/api/v1/").c_str(), 1);
  HookJobServices s = services(server);
  s.connect_job_service = default_hook_job_services().connect_job_service;
  auto card = make_hook("echo '{\"type\":\"result\",\"ok\":true,\"message\":\"Sent\"}'\n");
  HookJobSpec spec = make_spec(card, HookStage::Upload);
  spec.token = "tok-4";
  Outcome out = run(spec, make_record(HookStage::Upload), s);
  EXPECT_EQ(out.record.status, JobStatus::Succeeded);
  auto seen = until_final_patch(server);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /api/v1/hook/jobs");
  for (const RecordedRequest& r : seen) {
    EXPECT_EQ(r.header("user-agent"), "Zem/0.1.5 zem_circuit") << r.target;
    EXPECT_EQ(r.header("authorization"), "Bearer tok-4") << r.target;
  }

  // Unset, a signed-in job still gets a service, at the built-in endpoint.
  ::unsetenv("ZEM_CIRCUIT_API");
  EXPECT_NE(default_hook_job_services().connect_job_service("tok-5"), nullptr);
}

}  // namespace
}  // namespace zem_editor::hook_host
