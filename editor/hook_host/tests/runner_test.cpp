#include "zem_editor_hook_host/runner.hpp"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "job_fixture.hpp"
#include "zem_editor_hook_host/stage.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/document.hpp"

namespace zem_editor::hook_host {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "zt-secret-token-1234";

// Sends every kind of event, a check twice, the token, a Latin-1 line, a
// CRLF line, a line that is not JSON and an event on standard error, then
// ends as the environment asks.
constexpr const char* kEveryEventExporter = R"(printf '%s\n' "$@" > args.txt
pwd > cwd.txt
env > env.txt
echo '{"type":"progress","message":"Preparing","fraction":0.5}'
echo '{"type":"check","id":"sdk","section":"Tools","label":"SDK","status":"ready","detail":"ok","fulfilment":"local"}'
echo '{"type":"check","id":"key","section":"Account","label":"Key","status":"missing","detail":"none","fulfilment":"manual","field":"account.key","url":"https://example.test/key"}'
echo '{"type":"check","id":"sdk","section":"Tools","label":"SDK","status":"needs-attention","detail":"old","fulfilment":"local"}'
echo '{"type":"artifact","label":"Package","path":"out/game.zip"}'
if [ "$DEMO_NEED" = 1 ]; then echo '{"type":"need","need":"tool","message":"Install the uploader","url":null}'; fi
echo '{"type":"log","line":"event log with zt-secret-token-1234"}'
echo 'plain line with zt-secret-token-1234 inside'
printf 'latin1 caf\xe9\n'
printf 'crlf line\r\n'
echo '{'
echo '{"type":"result","ok":true,"message":"from stderr"}' >&2
case "$DEMO_RESULT" in
  true) echo '{"type":"result","ok":true,"message":"Uploaded build zt-secret-token-1234","details":"all good","platform_build":"b-7","url":"https://example.test/b/7"}';;
  false) echo '{"type":"result","ok":false,"message":"Upload refused","details":"quota"}';;
esac
if [ "$DEMO_EXIT" = kill ]; then kill -9 $$; fi
exit "$DEMO_EXIT"
)";

class RunnerTest : public JobFixture {
protected:
  void SetUp() override {
    JobFixture::SetUp();
    ::setenv("ZEM_ORVO_TOKEN", kToken, 1);
  }
  void TearDown() override {
    for (const char* v : {"ZEM_ORVO_TOKEN", "DEMO_RESULT", "DEMO_NEED", "DEMO_EXIT"}) ::unsetenv(v);
    JobFixture::TearDown();
  }
  void exporter_ends(const char* result, const char* need, const char* exit) {
    ::setenv("DEMO_RESULT", result, 1);
    ::setenv("DEMO_NEED", need, 1);
    ::setenv("DEMO_EXIT", exit, 1);
  }
};

TEST_F(RunnerTest, EveryEventKindGivesTheGoldenRecordRequestAndMaskedLog) {
  exporter_ends("true", "1", "0");
  HookJobSpec spec = make_spec(make_hook(kEveryEventExporter), HookStage::Package);
  spec.token = kToken;
  spec.buildable = {"linux"};
  spec.authorized = true;  // counts for uploads only
  auto doc = zem_toml::parse("[store]\nname = \"Demo\"\ncount = 3\nlaunched = 1979-05-27T07:32:00Z\n");
  ASSERT_TRUE(doc);
  spec.settings = doc->table();
  JobRecord start = make_record(HookStage::Package);
  const stdfs::path work = start.work_dir;

  Outcome out = run(spec, start, no_builds());
  ASSERT_TRUE(out.record.finished_at);
  auto text = job_record_text(out.record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fmt::format(R"({{
  "id": "100-000000001-42-0-package",
  "hook": "demo",
  "stage": "package",
  "project": "Demo Game",
  "started_at": 100,
  "finished_at": {},
  "status": "succeeded",
  "message": "Uploaded build ***",
  "details": "all good",
  "platform_build": "b-7",
  "url": "https://example.test/b/7",
  "checks": [
    {{
      "id": "key",
      "section": "Account",
      "label": "Key",
      "status": "missing",
      "detail": "none",
      "fulfilment": "manual",
      "field": "account.key",
      "url": "https://example.test/key"
    }},
    {{
      "id": "sdk",
      "section": "Tools",
      "label": "SDK",
      "status": "needs-attention",
      "detail": "old",
      "fulfilment": "local",
      "field": null,
      "url": null
    }}
  ],
  "artifacts": [
    [
      "Package",
      "out/game.zip"
    ]
  ],
  "builds": {{}},
  "settings_hash": "",
  "work_dir": "{}",
  "need": [
    "tool",
    "Install the uploader",
    null
  ]
}})",
                               *out.record.finished_at, work.string()));

  EXPECT_EQ(read_file(work / "request.json"),
            fmt::format(R"({{
  "protocol": 1,
  "project": "{}",
  "title": "Demo Game",
  "version": "1.2.0",
  "zem_version": "0.1.5",
  "build_id": "{}",
  "zem_dir": "{}",
  "settings": {{
    "store": {{
      "count": 3,
      "launched": "1979-05-27T07:32:00Z",
      "name": "Demo"
    }}
  }},
  "builds": {{}},
  "buildable": [
    "linux"
  ],
  "work_dir": "{}",
  "out": "{}",
  "user_dir": "{}",
  "authorized": false
}})",
                        (home() / "project").string(), zem_export_security::build_id(), (home() / "zem").string(),
                        work.string(), (work / "out").string(), (settings() / "hook-data" / "demo").string()));
  EXPECT_TRUE(stdfs::is_directory(work / "out"));
  EXPECT_TRUE(stdfs::is_directory(settings() / "hook-data" / "demo"));

  // Standard-output log lines in order; the standard-error line, never an
  // event, wherever the two streams met.
  const std::string stderr_line = R"({"type":"result","ok":true,"message":"from stderr"})";
  std::vector<std::string> log = split_lines(read_file(work / "log.txt"));
  EXPECT_EQ(std::count(log.begin(), log.end(), stderr_line), 1);
  std::erase(log, stderr_line);
  EXPECT_EQ(log, (std::vector<std::string>{"event log with ***", "plain line with *** inside", "latin1 caf\xef\xbf\xbd",
                                           "crlf line", "{"}));

  EXPECT_EQ(split_lines(read_file(work / "args.txt")),
            (std::vector<std::string>{"package", "--request", (work / "request.json").string()}));
  EXPECT_EQ(read_file(work / "cwd.txt"), work.string() + "\n");
  const std::string env = read_file(work / "env.txt");
  EXPECT_EQ(env.find("ZEM_ORVO_TOKEN"), std::string::npos);
  EXPECT_NE(env.find("DEMO_EXIT=0"), std::string::npos);

  // The panel got every event, each already masked.
  std::size_t events = 0;
  for (const JobMessage& m : out.messages) {
    const Event* e = std::get_if<Event>(&m.value);
    ASSERT_NE(e, nullptr);
    ++events;
    EXPECT_EQ(zem_json::write_text(*e).find(kToken), std::string::npos);
  }
  EXPECT_EQ(events, 13u);
}

TEST_F(RunnerTest, FinalStatusFollowsTheResultThenTheExit) {
  struct Case {
    const char* result;
    const char* need;
    const char* exit;
    JobStatus status;
    std::string message;
  };
  const Case cases[] = {
      {"true", "0", "1", JobStatus::Succeeded, "Uploaded build ***"},
      {"false", "0", "0", JobStatus::Failed, "Upload refused"},
      {"none", "1", "0", JobStatus::Succeeded, "Waiting for you."},
      {"none", "0", "0", JobStatus::Succeeded, "Done."},
      {"none", "0", "3", JobStatus::Failed, "The Hook stopped unexpectedly (exit code 3)."},
      {"none", "0", "kill", JobStatus::Failed, "The Hook stopped unexpectedly (signal 9, SIGKILL)."},
  };
  auto card = make_hook(kEveryEventExporter);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("result {} need {} exit {}", c.result, c.need, c.exit));
    exporter_ends(c.result, c.need, c.exit);
    HookJobSpec spec = make_spec(card, HookStage::Upload);
    spec.token = kToken;
    Outcome out = run(spec, make_record(HookStage::Upload, fmt::format("job-{}", n++)), no_builds());
    EXPECT_EQ(out.record.status, c.status);
    EXPECT_EQ(out.record.message, c.message);
    EXPECT_EQ(out.record.need.has_value(), std::string(c.need) == "1");
  }
}

// Whether any process of the group is still alive (zombies do not count).
bool group_alive(pid_t group) {
  DIR* proc = ::opendir("/proc");
  bool alive = false;
  while (const dirent* e = proc ? ::readdir(proc) : nullptr) {
    std::string stat = read_file(stdfs::path("/proc") / e->d_name / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z')
      alive = true;
  }
  if (proc) ::closedir(proc);
  return alive;
}

TEST_F(RunnerTest, CancelKillsAnExporterThatIgnoresItsInputWithItsGroup) {
  auto card = make_hook(R"(echo $$ > pid.txt
sleep 1000 &
echo '{"type":"progress","message":"started"}'
wait
)");
  HookJobSpec spec = make_spec(card, HookStage::Upload);
  JobRecord start = make_record(HookStage::Upload);
  const stdfs::path work = start.work_dir;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_channel<JobMessage>();
  HookJobServices services = no_builds();
  std::optional<JobRecord> result;
  std::thread job([&, sender = std::move(sender)]() mutable {
    result = start_hook_job(spec, start, std::move(sender), cancel, services);
  });
  while (auto m = receiver.recv()) {
    const Event* e = std::get_if<Event>(&m->value);
    if (e && std::holds_alternative<Event::Progress>(*e)) break;
  }
  const pid_t group = std::stoi(read_file(work / "pid.txt"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->store(true);
  job.join();
  while (group_alive(group)) std::this_thread::sleep_for(10ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled_at).count();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, JobStatus::Cancelled);
  EXPECT_EQ(result->message, "Cancelled.");
  EXPECT_GE(seconds, 5.0);
  EXPECT_LE(seconds, 5.6);
}

TEST_F(RunnerTest, LeftoverChildHoldingOutputDoesNotKeepTheJobOpen) {
  auto card = make_hook(R"(echo $$ > pid.txt
sleep 1000 &
head -c 100000 /dev/zero | tr '\0' a
echo
echo after
)");
  JobRecord start = make_record(HookStage::Validate);
  const stdfs::path work = start.work_dir;
  Outcome out = run(make_spec(card, HookStage::Validate), start, no_builds());
  ::kill(-std::stoi(read_file(work / "pid.txt")), SIGKILL);
  // An overlong line is cut, and the exporter was not stopped by it.
  EXPECT_EQ(out.record.status, JobStatus::Succeeded);
  EXPECT_EQ(out.record.message, "Done.");
  EXPECT_EQ(split_lines(read_file(work / "log.txt")), (std::vector<std::string>{std::string(65536, 'a'), "after"}));
}

std::size_t count_lines(const stdfs::path& p) {
  const std::string text = read_file(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(RunnerTest, AFloodingExporterWaitsForTheRunnerAndCancelStillEndsTheJobSoon) {
  // 100,000 lines of 100 bytes, a mark once they were all written, then
  // lines without end, ignoring its input.
  auto card = make_hook(R"(line=$(printf 'flood %093d' 0)
yes "$line" | head -n 100000
touch wrote-all
exec yes "$line"
)");
  JobRecord start = make_record(HookStage::Validate);
  const stdfs::path work = start.work_dir;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_channel<JobMessage>();
  HookJobServices services = no_builds();
  std::optional<JobRecord> result;
  std::atomic<bool> job_done{false};
  std::thread job([&, sender = std::move(sender)]() mutable {
    result = start_hook_job(make_spec(card, HookStage::Validate), start, std::move(sender), cancel, services);
    job_done = true;
  });
  // The panel takes what comes and keeps nothing.
  std::thread panel([&, receiver = std::move(receiver)]() mutable {
    while (receiver.recv()) {
    }
  });

  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!stdfs::exists(work / "wrote-all") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  const bool wrote_all = stdfs::exists(work / "wrote-all");
  // The exporter could only finish its writes once nearly all of its lines
  // were handled: what is still held is the line queue (1024 lines), the
  // pipe (64 KiB) and a reader's chunk, never the whole output.
  const std::size_t handled = wrote_all ? count_lines(work / "log.txt") : 0;

  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->store(true);
  job.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled_at).count();
  panel.join();

  ASSERT_TRUE(wrote_all);
  EXPECT_GE(handled, 100000u - 2000u);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, JobStatus::Cancelled);
  // The watcher kills the group 5 s after the cancel; the lines queued by
  // then are dropped rather than handled.
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 15.0);
}

// While nobody receives (the panel is not drawn), a flood of lines leaves
// the job channel holding only the newest 400 and the latest progress; the
// checks and the result all arrive, in the order they were sent, and a long
// line reaches the panel cut, log.txt whole.
TEST_F(RunnerTest, TheJobChannelHoldsOnlyTheNewestLinesWhileNobodyReceives) {
  auto card = make_hook(R"(line=$(printf 'flood %093d' 0)
echo '{"type":"progress","message":"first"}'
echo '{"type":"check","id":"c1","section":"S","label":"One","status":"ready"}'
yes "$line" | head -n 50000
echo '{"type":"progress","message":"last"}'
head -c 10000 /dev/zero | tr '\0' x; echo
echo '{"type":"check","id":"c2","section":"S","label":"Two","status":"ready"}'
echo '{"type":"result","ok":true,"message":"Flooded"}'
)");
  JobRecord start = make_record(HookStage::Validate);
  const stdfs::path work = start.work_dir;
  auto [sender, receiver] = make_job_channel();
  const JobRecord end = start_hook_job(make_spec(card, HookStage::Validate), start, std::move(sender),
                                       std::make_shared<std::atomic<bool>>(false), no_builds());
  EXPECT_EQ(end.status, JobStatus::Succeeded);
  EXPECT_EQ(count_lines(work / "log.txt"), 50001u);

  std::vector<std::string> order;  // "log", "progress: {}", "check {}", "result"
  std::size_t logs = 0, cut = 0;
  while (auto m = receiver.recv()) {
    const Event* e = std::get_if<Event>(&m->value);
    ASSERT_TRUE(e);
    if (const auto* l = std::get_if<Event::Log>(e)) {
      ++logs;
      if (l->line.starts_with('x')) cut = l->line.size();
      if (order.empty() || order.back() != "log") order.push_back("log");
    } else if (const auto* p = std::get_if<Event::Progress>(e)) {
      order.push_back("progress: " + p->message);
    } else if (const auto* c = std::get_if<Event::Check>(e)) {
      order.push_back("check " + c->id);
    } else if (std::holds_alternative<Event::Result>(*e)) {
      order.push_back("result");
    }
  }
  EXPECT_EQ(logs, kLogLinesShown);
  EXPECT_EQ(receiver.take_dropped(kJobLogLane), 50001u - kLogLinesShown);
  EXPECT_EQ(order, (std::vector<std::string>{"check c1", "log", "progress: last", "log", "check c2", "result"}));
  EXPECT_EQ(cut, kPanelLineBytes);
  EXPECT_EQ(split_lines(read_file(work / "log.txt")).back(), std::string(10000, 'x'));
}

// A Hook reporting thousands of checks with new ids and artifacts with new
// paths, each with a 4 KB label: the record keeps the first kChecksKept
// checks (a check reported again still moves to the end) and the first
// kArtifactsKept artifacts with their labels cut, counts the rest, and
// saves under its bound; the job channel, with nobody receiving, holds only
// as many as a record keeps and counts what it dropped.
TEST_F(RunnerTest, AFloodOfNewChecksAndArtifactsKeepsBoundedCountsAndCountsTheRest) {
  auto card = make_hook(R"(label=$(head -c 4096 /dev/zero | tr '\0' L)
awk -v label="$label" 'BEGIN {
  for (i = 0; i < 3000; i++)
    printf "{\"type\":\"check\",\"id\":\"c%d\",\"section\":\"S%d\",\"label\":\"%s\",\"status\":\"ready\"}\n", i, i % 3, label
  printf "{\"type\":\"check\",\"id\":\"c0\",\"section\":\"S0\",\"label\":\"again\",\"status\":\"missing\"}\n"
  for (i = 0; i < 1000; i++) printf "{\"type\":\"artifact\",\"label\":\"%s\",\"path\":\"out/a%d.zip\"}\n", label, i
}'
echo '{"type":"result","ok":true,"message":"Flooded"}'
)");
  const JobRecord start = make_record(HookStage::Validate);
  auto [sender, receiver] = make_job_channel();
  const JobRecord end = start_hook_job(make_spec(card, HookStage::Validate), start, std::move(sender),
                                       std::make_shared<std::atomic<bool>>(false), no_builds());
  EXPECT_EQ(end.status, JobStatus::Succeeded);
  EXPECT_EQ(end.message, "Flooded");

  ASSERT_EQ(end.checks.size(), kChecksKept);
  EXPECT_EQ(end.checks_left_out, 3000u - kChecksKept);
  EXPECT_EQ(end.checks.front().id, "c1");
  EXPECT_EQ(end.checks.back().id, "c0") << "reported again, it moves to the end";
  EXPECT_EQ(end.checks.back().label, "again");
  std::set<std::string> ids;
  for (const CheckRecord& c : end.checks) {
    ids.insert(c.id);
    if (c.id != "c0") {
      EXPECT_EQ(c.label, std::string(kLabelBytes, 'L')) << c.id;
    }
  }
  EXPECT_EQ(ids.size(), kChecksKept);
  EXPECT_TRUE(ids.contains("c199"));
  EXPECT_FALSE(ids.contains("c200"));

  ASSERT_EQ(end.artifacts.size(), kArtifactsKept);
  EXPECT_EQ(end.artifacts_left_out, 1000u - kArtifactsKept);
  EXPECT_EQ(end.artifacts.back().second, stdfs::path(fmt::format("out/a{}.zip", kArtifactsKept - 1)));
  EXPECT_EQ(end.artifacts.front().first, std::string(kLabelBytes, 'L'));

  write_job_record(end);
  const stdfs::path saved = settings() / "hook-jobs" / "demo" / (end.id + ".json");
  ASSERT_TRUE(stdfs::exists(saved));
  EXPECT_LE(stdfs::file_size(saved), kJobRecordBytes);
  EXPECT_NE(read_file(saved).find(fmt::format("\"checks_left_out\": {}", 3000 - kChecksKept)), std::string::npos);
  const std::optional<JobRecord> back = read_job_records(saved);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, end);

  std::size_t checks = 0, artifacts = 0, results = 0;
  while (auto m = receiver.recv()) {
    const Event* e = std::get_if<Event>(&m->value);
    ASSERT_TRUE(e);
    if (const auto* c = std::get_if<Event::Check>(e)) {
      ++checks;
      EXPECT_LE(c->label.size(), kLabelBytes);
    } else if (const auto* a = std::get_if<Event::Artifact>(e)) {
      ++artifacts;
      EXPECT_LE(a->label.size(), kLabelBytes);
    } else if (std::holds_alternative<Event::Result>(*e)) {
      ++results;
    }
  }
  EXPECT_EQ(checks, kChecksKept);
  EXPECT_EQ(receiver.take_dropped(kJobCheckLane), 3001u - kChecksKept);
  EXPECT_EQ(artifacts, kArtifactsKept);
  EXPECT_EQ(receiver.take_dropped(kJobArtifactLane), 1000u - kArtifactsKept);
  EXPECT_EQ(results, 1u);
}

// A Hook that never stops reporting new checks: Cancel still ends the job
// (it ignores its closed input and is killed), and the saved record holds
// the kept checks, the count of the others and stays under its bound.
TEST_F(RunnerTest, CancelEndsAnEndlessFloodOfChecksAndTheSavedRecordStaysBounded) {
  auto card = make_hook(R"(label=$(head -c 100 /dev/zero | tr '\0' L)
exec awk -v label="$label" 'BEGIN {
  for (i = 0;; i++)
    printf "{\"type\":\"check\",\"id\":\"c%d\",\"section\":\"S\",\"label\":\"%s\",\"status\":\"ready\"}\n", i, label
}'
)");
  const JobRecord start = make_record(HookStage::Validate);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_job_channel();
  HookJobServices services = no_builds();
  std::thread job([&, sender = std::move(sender)]() mutable {
    hook_job_worker(make_spec(card, HookStage::Validate), start, std::move(sender), cancel, services);
  });
  std::size_t checks = 0;
  std::optional<JobRecord> finished;
  while (auto m = receiver.recv()) {
    if (const Event* e = std::get_if<Event>(&m->value); e && std::holds_alternative<Event::Check>(*e)) {
      // The runner has taken every check received, and more.
      if (++checks == kChecksKept + 100) cancel->store(true);
    } else if (auto* f = std::get_if<JobMessage::Finished>(&m->value)) {
      finished = std::move(f->record);
    }
  }
  job.join();
  ASSERT_TRUE(cancel->load()) << "the flood did not reach the channel";
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, JobStatus::Cancelled);
  EXPECT_EQ(finished->checks.size(), kChecksKept);
  EXPECT_GE(finished->checks_left_out, 100u);

  const stdfs::path saved = settings() / "hook-jobs" / "demo" / (start.id + ".json");
  ASSERT_TRUE(stdfs::exists(saved));
  EXPECT_LE(stdfs::file_size(saved), kJobRecordBytes);
  const std::optional<JobRecord> back = read_job_records(saved);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *finished);
}

bool process_alive(pid_t pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(RunnerTest, CancelAlsoEndsAGrandchildThatLeftTheGroupWithSetsid) {
  // The grandchild keeps the output open and lives in a session of its own.
  auto card = make_hook(R"(setsid sleep 1000 &
echo $! > grandchild.txt
echo '{"type":"progress","message":"started"}'
wait
)");
  JobRecord start = make_record(HookStage::Upload);
  const stdfs::path work = start.work_dir;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_channel<JobMessage>();
  HookJobServices services = no_builds();
  std::optional<JobRecord> result;
  std::thread job([&, sender = std::move(sender)]() mutable {
    result = start_hook_job(make_spec(card, HookStage::Upload), start, std::move(sender), cancel, services);
  });
  while (auto m = receiver.recv()) {
    const Event* e = std::get_if<Event>(&m->value);
    if (e && std::holds_alternative<Event::Progress>(*e)) break;
  }
  const pid_t grandchild = std::stoi(read_file(work / "grandchild.txt"));
  ASSERT_TRUE(process_alive(grandchild));
  cancel->store(true);
  job.join();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (process_alive(grandchild) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  const bool survived = process_alive(grandchild);
  if (survived) ::kill(grandchild, SIGKILL);
  EXPECT_FALSE(survived);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, JobStatus::Cancelled);
}

TEST_F(RunnerTest, OnlyArtifactsInsideTheJobsFolderAreKept) {
  const stdfs::path outside = home() / "outside.zip";
  std::ofstream(outside) << "x";
  auto card = make_hook(fmt::format(R"(mkdir -p out
ln -s {} out/link.zip
echo '{{"type":"artifact","label":"Good","path":"out/game.zip"}}'
echo '{{"type":"artifact","label":"Absolute inside","path":"'"$PWD"'/out/b.zip"}}'
echo '{{"type":"artifact","label":"Climbs","path":"../../../../outside.zip"}}'
echo '{{"type":"artifact","label":"Sneaks","path":"out/../../x.zip"}}'
echo '{{"type":"artifact","label":"Absolute","path":"/etc/passwd"}}'
echo '{{"type":"artifact","label":"Link","path":"out/link.zip"}}'
echo '{{"type":"artifact","label":"Folder","path":"."}}'
)",
                                    outside.string()));
  JobRecord start = make_record(HookStage::Validate);
  const stdfs::path work = start.work_dir;
  Outcome out = run(make_spec(card, HookStage::Validate), start, no_builds());
  ASSERT_EQ(out.record.artifacts.size(), 2u);
  EXPECT_EQ(out.record.artifacts[0].first, "Good");
  EXPECT_EQ(out.record.artifacts[0].second, stdfs::path("out/game.zip"));
  EXPECT_EQ(out.record.artifacts[1].first, "Absolute inside");
  EXPECT_EQ(out.record.artifacts[1].second, work / "out/b.zip");
  // The panel never sees the others as artifacts; it reads why in the log.
  std::vector<std::string> artifacts, notes;
  for (const JobMessage& m : out.messages) {
    const Event* e = std::get_if<Event>(&m.value);
    if (!e) continue;
    if (const auto* a = std::get_if<Event::Artifact>(e)) artifacts.push_back(a->label);
    if (const auto* l = std::get_if<Event::Log>(e)) notes.push_back(l->line);
  }
  EXPECT_EQ(artifacts, (std::vector<std::string>{"Good", "Absolute inside"}));
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0],
            "[zem: the artifact \"Climbs\" was left out: ../../../../outside.zip is outside the job's folder]");

  // The record keeps the same rule when events are applied to it directly.
  JobRecord record;
  record.work_dir = work;
  std::optional<ProgressLine> progress;
  LogLines lines;
  apply_event_to_job(record, progress, lines, Event(Event::Artifact{"x", "/etc/passwd"}));
  apply_event_to_job(record, progress, lines, Event(Event::Artifact{"y", "out/y.zip"}));
  ASSERT_EQ(record.artifacts.size(), 1u);
  EXPECT_EQ(record.artifacts[0].first, "y");
}

TEST_F(RunnerTest, LogTxtStopsAtItsLimitWithANoteWhileThePanelGetsEveryLine) {
  auto card = make_hook(R"(line=$(printf 'log %095d' 0)
for i in $(seq 300); do echo "$line"; done
echo '{"type":"result","ok":true,"message":"Done here"}'
)");
  JobRecord start = make_record(HookStage::Validate);
  const stdfs::path work = start.work_dir;
  HookJobServices services = no_builds();
  services.log_limit = 10'000;
  Outcome out = run(make_spec(card, HookStage::Validate), start, services);
  EXPECT_EQ(out.record.status, JobStatus::Succeeded);
  EXPECT_EQ(out.record.message, "Done here");

  // 100 lines of 100 bytes fill the limit exactly; the next is the note.
  std::vector<std::string> expected(100, "log " + std::string(95, '0'));
  expected.push_back("[zem: log.txt stops here; it is limited to 10000 bytes]");
  EXPECT_EQ(split_lines(read_file(work / "log.txt")), expected);
  std::size_t logged = 0;
  for (const JobMessage& m : out.messages)
    if (const Event* e = std::get_if<Event>(&m.value); e && std::holds_alternative<Event::Log>(*e)) ++logged;
  EXPECT_EQ(logged, 300u);
}

TEST_F(RunnerTest, UntrustedHookFoldersAndExportersDoNotStart) {
  struct Case {
    const char* what;
    std::function<void(zem_export_security::ExportCard&)> arrange;
    std::function<std::string()> details;
  };
  const stdfs::path elsewhere = home() / "elsewhere";
  stdfs::create_directories(elsewhere);
  std::ofstream(elsewhere / "export.sh") << "#!/bin/bash\ntouch ran.txt\n";
  ::chmod((elsewhere / "export.sh").c_str(), 0755);
  const std::vector<Case> cases = {
      {"linked Hook folder",
       [&](auto& card) {
         stdfs::create_directory_symlink(hook_dir_, home() / "hooks" / "linked");
         card.exporter->folder = home() / "hooks" / "linked";
       },
       [] { return std::string("the Hook folder is not trusted"); }},
      {"linked exporter",
       [&](auto& card) {
         stdfs::create_symlink(elsewhere / "export.sh", hook_dir_ / "linked.sh");
         card.manifest.export_->command = "linked.sh";
       },
       [] { return std::string("the Hook's exporter is not a regular file"); }},
      {"missing Hook folder", [&](auto& card) { card.exporter->folder = home() / "hooks" / "gone"; },
       [] { return std::string("reading the Hook folder: No such file or directory"); }},
      {"missing exporter", [&](auto& card) { card.manifest.export_->command = "missing.sh"; },
       [&] { return (hook_dir_ / "missing.sh").string() + " is missing: No such file or directory"; }},
      {"command climbing out", [&](auto& card) { card.manifest.export_->command = "../../elsewhere/export.sh"; },
       [] { return std::string("the Hook's exporter is outside its folder"); }},
      {"folder link on the way",
       [&](auto& card) {
         stdfs::create_directory_symlink(elsewhere, hook_dir_ / "bin");
         card.manifest.export_->command = "bin/export.sh";
       },
       [] { return std::string("the Hook's exporter is outside its folder"); }},
      {"not executable",
       [&](auto& card) {
         std::ofstream(hook_dir_ / "plain.sh") << "#!/bin/bash\n";
         card.manifest.export_->command = "plain.sh";
       },
       [&] { return "starting " + (hook_dir_ / "plain.sh").string() + ": Permission denied"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto card = make_hook("touch ran.txt\n");
    c.arrange(*card);
    JobRecord start = make_record(HookStage::Validate, fmt::format("job-{}", n++));
    Outcome out = run(make_spec(card, HookStage::Validate), start, no_builds());
    EXPECT_EQ(out.record.status, JobStatus::Failed);
    EXPECT_EQ(out.record.message, "The Hook couldn't start.");
    EXPECT_EQ(out.record.details, c.details());
    EXPECT_FALSE(stdfs::exists(start.work_dir / "ran.txt"));
    EXPECT_TRUE(stdfs::exists(start.work_dir / "request.json"));
    stdfs::remove_all(home() / "hooks");
  }
}

// Build steps through stand-in exports: what matters here is which builds
// the runner asks for, where, and how it reacts to their outcome.
struct BuildLog {
  std::vector<std::string> asked;  // entry ids
  std::set<std::string> failing;
};

HookJobServices build_services(BuildLog& log) {
  HookJobServices s;
  s.drain_after_exit = 300ms;
  s.find_build_target = [](std::string_view id) -> std::optional<zem_export_security::ExportCard> {
    static const std::map<std::string, std::string, std::less<>> names{
        {"linux", "Linux"}, {"windows", "Windows"}, {"mac", "Mac"}, {"web", "Web"}};
    auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    zem_export_security::ExportCard card;
    card.id = it->first;
    card.name = it->second;
    card.can_export = true;
    return card;
  };
  s.export_build = [&log](const zem_export_security::ExportCard& entry, const HookJobSpec&,
                          const stdfs::path& dir) -> zem::Result<stdfs::path> {
    log.asked.push_back(entry.id);
    if (log.failing.contains(entry.id)) return zem::fail(zem::Error("disk full").context("writing the pack"));
    stdfs::create_directories(dir);
    return dir / "game";
  };
  return s;
}

std::vector<std::string> status_texts(const std::vector<JobMessage>& messages) {
  std::vector<std::string> out;
  for (const JobMessage& m : messages)
    if (const auto* s = std::get_if<JobMessage::Status>(&m.value)) out.push_back(s->text);
  return out;
}

bool has_log_line(const std::vector<JobMessage>& messages, const std::string& line) {
  for (const JobMessage& m : messages)
    if (const Event* e = std::get_if<Event>(&m.value))
      if (const auto* log = std::get_if<Event::Log>(e); log && log->line == line) return true;
  return false;
}

TEST_F(RunnerTest, BuildsAreMadeUnderTheirNamesAndAFailureStopsTheRest) {
  auto card = make_hook("exit 0\n");
  {
    BuildLog log;
    HookJobSpec spec = make_spec(card, HookStage::Package);
    spec.builds = {"macos", "html5", "psp", "linux"};
    JobRecord start = make_record(HookStage::Package, "job-a");
    Outcome out = run(spec, start, build_services(log));
    EXPECT_EQ(out.record.status, JobStatus::Succeeded);
    EXPECT_EQ(log.asked, (std::vector<std::string>{"mac", "web", "linux"}));
    EXPECT_EQ(out.record.builds, (BuildMap{{"html5", start.work_dir / "builds" / "html5" / "game"},
                                           {"linux", start.work_dir / "builds" / "linux" / "game"},
                                           {"macos", start.work_dir / "builds" / "macos" / "game"}}));
    EXPECT_EQ(status_texts(out.messages),
              (std::vector<std::string>{"Building your game for Mac\u2026", "Building your game for Web\u2026",
                                        "Building your game for Linux\u2026"}));
    EXPECT_NE(read_file(start.work_dir / "request.json").find("\"macos\": \"" + start.work_dir.string()),
              std::string::npos);
  }
  {
    BuildLog log;
    log.failing = {"windows"};
    HookJobSpec spec = make_spec(card, HookStage::Package);
    spec.builds = {"linux", "windows", "mac"};
    JobRecord start = make_record(HookStage::Package, "job-b");
    Outcome out = run(spec, start, build_services(log));
    EXPECT_EQ(log.asked, (std::vector<std::string>{"linux", "windows"}));
    EXPECT_EQ(out.record.status, JobStatus::Failed);
    EXPECT_EQ(out.record.message, "Zem couldn't build Windows.");
    EXPECT_EQ(out.record.details, "writing the pack: disk full");
    EXPECT_TRUE(out.record.builds.empty());
    EXPECT_FALSE(stdfs::exists(start.work_dir / "request.json"));
  }
}

TEST_F(RunnerTest, ReusedBuildsAndCancelBeforeBuilding) {
  auto card = make_hook("exit 0\n");
  const std::string reusing = "Reusing the builds from your last package (same settings).";
  {
    BuildLog log;
    HookJobSpec spec = make_spec(card, HookStage::Preview);
    spec.builds = {"linux"};
    spec.reused_builds = BuildMap{{"linux", "/old/builds/linux/game"}};
    JobRecord start = make_record(HookStage::Preview, "job-a");
    Outcome out = run(spec, start, build_services(log));
    EXPECT_TRUE(log.asked.empty());
    EXPECT_EQ(out.record.builds, *spec.reused_builds);
    EXPECT_TRUE(has_log_line(out.messages, reusing));
    EXPECT_EQ(read_file(start.work_dir / "log.txt"), "");
  }
  {
    BuildLog log;
    HookJobSpec spec = make_spec(card, HookStage::Preview);
    spec.reused_builds = BuildMap{{"linux", "/old/builds/linux/game"}};
    Outcome out = run(spec, make_record(HookStage::Preview, "job-b"), build_services(log));
    EXPECT_TRUE(out.record.builds.empty());
    EXPECT_FALSE(has_log_line(out.messages, reusing));
  }
  {
    BuildLog log;
    HookJobSpec spec = make_spec(card, HookStage::Package);
    spec.builds = {"linux"};
    Outcome out = run(spec, make_record(HookStage::Package, "job-c"), build_services(log),
                      std::make_shared<std::atomic<bool>>(true));
    EXPECT_TRUE(log.asked.empty());
    EXPECT_EQ(out.record.status, JobStatus::Cancelled);
    EXPECT_EQ(out.record.message, "Cancelled.");
  }
}

TEST_F(RunnerTest, AFaultInsideTheRunnerStillEndsInAFailedRecord) {
  auto card = make_hook("exit 0\n");
  BuildLog log;
  HookJobServices services = build_services(log);
  services.export_build = [](const zem_export_security::ExportCard&, const HookJobSpec&,
                             const stdfs::path&) -> zem::Result<stdfs::path> {
    throw std::runtime_error("out of threads");
  };
  HookJobSpec spec = make_spec(card, HookStage::Package);
  spec.builds = {"linux"};
  Outcome out = run(spec, make_record(HookStage::Package), services);
  EXPECT_EQ(out.record.status, JobStatus::Failed);
  EXPECT_EQ(out.record.message, "The Hook stopped unexpectedly (the job runner failed).");
  EXPECT_EQ(out.record.details, "the job runner failed: out of threads");
  EXPECT_TRUE(out.record.finished_at);
}

TEST(RunnerEvents, EveryTextOfEveryEventIsMasked) {
  const std::vector<std::string> secrets{kToken};
  const std::string t = kToken;
  const std::vector<Event> events{
      Event(Event::Progress{"p " + t, 0.5f}),
      Event(Event::Log{"l " + t}),
      Event(
          Event::Check{"c" + t, "s" + t, "l" + t, CheckStatus::Missing, "d" + t, Fulfilment::Manual, "f" + t, "u" + t}),
      Event(Event::Artifact{"a" + t, "/out/" + t}),
      Event(Event::Need{NeedKind::SignIn, "m" + t, "u" + t}),
      Event(Event::Result{true, "m" + t, "d" + t, "b" + t, "u" + t}),
  };
  for (const Event& e : events) {
    const std::string masked = zem_json::write_text(redact_event(e, secrets));
    EXPECT_EQ(masked.find(t), std::string::npos) << masked;
    EXPECT_NE(masked.find("***"), std::string::npos) << masked;
  }
  // Without secrets the secret-looking words are still masked.
  const Event said = redact_event(Event(Event::Progress{"password: hunter2", std::nullopt}), {});
  EXPECT_EQ(std::get<Event::Progress>(said).message, "password: ***");
}

TEST(RunnerEvents, ApplyEventToJobKeepsChecksUniqueAndTheNewestLogLines) {
  JobRecord record;
  std::optional<ProgressLine> progress;
  LogLines lines;
  apply_event_to_job(record, progress, lines, Event(Event::Progress{"half", 0.5f}));
  EXPECT_EQ(progress, (ProgressLine{"half", 0.5f}));
  for (int i = 0; i < 405; ++i) apply_event_to_job(record, progress, lines, Event(Event::Log{std::to_string(i)}));
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "5");
  EXPECT_EQ(lines.back(), "404");
  EXPECT_EQ(lines.left_out(), 5u);
  std::vector<std::string> in_order(lines.begin(), lines.end());
  ASSERT_EQ(in_order.size(), 400u);
  for (std::size_t i = 0; i < in_order.size(); ++i) EXPECT_EQ(in_order[i], std::to_string(i + 5)) << i;

  Event::Result ok{true, "Sent", "d", "b-1", "https://u"};
  apply_event_to_job(record, progress, lines, Event(ok));
  Event::Result later{false, "Refused", "", std::nullopt, std::nullopt};
  apply_event_to_job(record, progress, lines, Event(later));
  EXPECT_EQ(record.status, JobStatus::Failed);
  EXPECT_EQ(record.message, "Refused");
  EXPECT_EQ(record.details, "");
  EXPECT_EQ(record.platform_build, "b-1");
  EXPECT_EQ(record.url, "https://u");
}

TEST(RunnerEvents, FinishKeepsAResultsOutcomeAndReportsToTheMirror) {
  struct Case {
    JobStatus before;
    std::string before_message;
    JobStatus given;
    JobStatus after;
    std::string after_message;
  };
  const Case cases[] = {
      {JobStatus::Failed, "Refused", JobStatus::Succeeded, JobStatus::Failed, "Refused"},
      {JobStatus::Running, "", JobStatus::Succeeded, JobStatus::Succeeded, "Done."},
      {JobStatus::Succeeded, "Sent", JobStatus::Cancelled, JobStatus::Cancelled, "Cancelled."},
      {JobStatus::Running, "Half", JobStatus::Failed, JobStatus::Failed, "Stopped."},
  };
  for (const Case& c : cases) {
    JobRecord r;
    r.status = c.before;
    r.message = c.before_message;
    r.platform_build = "b-2";
    auto [sender, receiver] = make_channel<MirrorMessage>();
    std::string given = c.after_message;
    JobRecord done = finish_hook_job(r, c.given, given, &sender);
    EXPECT_EQ(done.status, c.after);
    EXPECT_EQ(done.message, c.after_message);
    EXPECT_TRUE(done.finished_at);
    EXPECT_FALSE(sender);
    auto m = receiver.recv();
    ASSERT_TRUE(m);
    const auto& u = std::get<MirrorMessage::Update>(m->value);
    EXPECT_EQ(u.status, std::string(job_status_name(c.after)));
    EXPECT_EQ(u.message, c.after_message);
    EXPECT_EQ(u.platform_build, "b-2");
    EXPECT_FALSE(receiver.recv());
  }
}

TEST(RunnerEvents, SettingsHashIsStableAndOrderFree) {
  auto a = zem_toml::parse("[b]\nx = 1\n[a]\ny = \"z\"\n");
  auto b = zem_toml::parse("[a]\ny = \"z\"\n[b]\nx = 1\n");
  auto c = zem_toml::parse("[a]\ny = \"w\"\n[b]\nx = 1\n");
  ASSERT_TRUE(a && b && c);
  const std::string h = settings_hash(a->table());
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h, settings_hash(b->table()));
  EXPECT_NE(h, settings_hash(c->table()));
}

TEST_F(HomeFixture, ProjectVersionComesFromZemProject) {
  const stdfs::path project = home() / "p";
  stdfs::create_directories(project);
  EXPECT_EQ(read_hook_project_info(std::nullopt), "");
  EXPECT_EQ(read_hook_project_info(project), "");
  std::ofstream(project / "zem.project") << "[project]\nname = \"P\"\nversion = \"2.0.1\"\n";
  EXPECT_EQ(read_hook_project_info(project), "2.0.1");
  std::ofstream(project / "zem.project") << "[project]\nversion = 2\n";
  EXPECT_EQ(read_hook_project_info(project), "");
  std::ofstream(project / "zem.project") << "[project\n";
  EXPECT_EQ(read_hook_project_info(project), "");
}

}  // namespace
}  // namespace zem_editor::hook_host
