#include "zem_editor_hook_host/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "home_fixture.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_editor_hook_host/runner.hpp"

namespace zem_editor::hook_host {
namespace {

namespace stdfs = std::filesystem;

JobRecord full_record() {
  JobRecord r;
  r.id = "1700000000-000000042-77-0-package";
  r.hook = "steam";
  r.stage = HookStage::Package;
  r.project = "Space \"Game\"";
  r.started_at = 1700000000;
  r.finished_at = 1700000042;
  r.status = JobStatus::Succeeded;
  r.message = "Done.";
  r.details = "line1\nline2\ttab\x01\\";
  r.platform_build = "build-7";
  r.checks.report(CheckRecord{"sdk", "Tools", "Steam SDK", CheckStatus::NeedsAttention, "Install it",
                              Fulfilment::Manual, "steam.sdk", std::nullopt});
  r.artifacts.emplace_back("Depot", "/tmp/out/depot.vdf");
  r.builds["windows"] = "/w/builds/windows";
  r.builds["linux"] = "/w/builds/linux";
  r.settings_hash = "0123456789abcdef";
  r.work_dir = "/w";
  r.need = JobNeed{NeedKind::Authorization, "Approve it", std::nullopt};
  return r;
}

TEST(JobRecordText, WritesEveryKeyInOrderWithTheFixedLayout) {
  auto text = job_record_text(full_record());
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, R"({
  "id": "1700000000-000000042-77-0-package",
  "hook": "steam",
  "stage": "package",
  "project": "Space \"Game\"",
  "started_at": 1700000000,
  "finished_at": 1700000042,
  "status": "succeeded",
  "message": "Done.",
  "details": "line1\nline2\ttab\u0001\\",
  "platform_build": "build-7",
  "url": null,
  "checks": [
    {
      "id": "sdk",
      "section": "Tools",
      "label": "Steam SDK",
      "status": "needs-attention",
      "detail": "Install it",
      "fulfilment": "manual",
      "field": "steam.sdk",
      "url": null
    }
  ],
  "artifacts": [
    [
      "Depot",
      "/tmp/out/depot.vdf"
    ]
  ],
  "builds": {
    "linux": "/w/builds/linux",
    "windows": "/w/builds/windows"
  },
  "settings_hash": "0123456789abcdef",
  "work_dir": "/w",
  "need": [
    "authorization",
    "Approve it",
    null
  ]
})");
}

TEST(JobRecordText, EmptyCollectionsStayOnTheKeysLine) {
  JobRecord r;
  r.id = "x";
  r.work_dir = "/w";
  auto text = job_record_text(r);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"checks\": [],\n"), std::string::npos);
  EXPECT_NE(text->find("\"builds\": {},\n"), std::string::npos);
  EXPECT_NE(text->find("\"finished_at\": null,\n"), std::string::npos);
  EXPECT_TRUE(text->ends_with("\"need\": null\n}"));
}

TEST(JobRecordText, RoundTripsAndRefusesNonUtf8Paths) {
  JobRecord r = full_record();
  auto text = job_record_text(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_job_record(*text), r);
  r.need->url = "https://example.test/approve";
  EXPECT_EQ(parse_job_record(*job_record_text(r)), r);

  JobRecord bad_work = full_record();
  bad_work.work_dir = stdfs::path("/w/\xff");
  EXPECT_EQ(job_record_text(bad_work).error().message(), "path contains invalid UTF-8 characters");
  JobRecord bad_build = full_record();
  bad_build.builds["mac"] = stdfs::path("/\xc3");
  EXPECT_FALSE(job_record_text(bad_build));
  JobRecord bad_artifact = full_record();
  bad_artifact.artifacts.emplace_back("x", stdfs::path("/\xfe"));
  EXPECT_FALSE(job_record_text(bad_artifact));
}

TEST(JobRecordReader, AppliesDefaultsAndRules) {
  const std::string minimal =
      R"({"id":"a","hook":"h","stage":"validate","project":"P","started_at":5,"status":"running",)"
      R"("message":"","work_dir":"/w","extra":{"newer":[1,2]}})";
  auto r = parse_job_record(minimal);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->finished_at, std::nullopt);
  EXPECT_EQ(r->details, "");
  EXPECT_TRUE(r->checks.empty() && r->artifacts.empty() && r->builds.empty());
  EXPECT_EQ(r->need, std::nullopt);
  EXPECT_EQ(r->settings_hash, "");
  // The extra key is not carried into the next write.
  EXPECT_EQ(job_record_text(*r)->find("extra"), std::string::npos);

  struct Case {
    const char* what;
    std::string from;
    std::string to;
  };
  const Case unreadable[] = {
      {"capital status", R"("status":"running")", R"("status":"Running")"},
      {"negative start", R"("started_at":5)", R"("started_at":-1)"},
      {"fractional start", R"("started_at":5)", R"("started_at":5.5)"},
      {"missing work_dir", R"(,"work_dir":"/w")", ""},
      {"duplicate key", R"("id":"a")", R"("id":"a","id":"b")"},
      {"status in object form", R"("status":"running")", R"("status":{"running":null})"},
      {"trailing text", R"(}})", R"(}} x)"},
      {"number as string", R"("message":"")", R"("message":3)"},
  };
  for (const Case& c : unreadable) {
    std::string text = minimal;
    auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(parse_job_record(text)) << c.what;
  }

  // The array form, with `need` left off the end.
  const std::string array_form =
      R"(["a","h","upload","P",7,9,"waiting","m","d",null,"u",[],[["L","/p"]],{"web":"/b"},"abc","/w"])";
  auto a = parse_job_record(array_form);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->stage, HookStage::Upload);
  EXPECT_EQ(a->finished_at, 9u);
  EXPECT_EQ(a->url, "u");
  EXPECT_EQ(a->artifacts.at(0).second, "/p");
  EXPECT_EQ(a->builds.at("web"), "/b");
  EXPECT_EQ(a->need, std::nullopt);
}

TEST(JobRecordReader, RecordFileNames) {
  EXPECT_TRUE(is_record_file_name("123-package.json"));
  EXPECT_TRUE(is_record_file_name("a.b.json"));
  EXPECT_FALSE(is_record_file_name(".json"));
  EXPECT_FALSE(is_record_file_name(".123.json.partial"));
  EXPECT_FALSE(is_record_file_name("123"));
  EXPECT_FALSE(is_record_file_name("x.JSON"));
}

TEST_F(HomeFixture, WriteJobRecordReplacesTheFileAndKeepsItOnFailure) {
  JobRecord r = full_record();
  write_job_record(r);
  const stdfs::path file = config() / "zem" / "hook-jobs" / "steam" / (r.id + ".json");
  ASSERT_TRUE(stdfs::is_regular_file(file));
  EXPECT_EQ(read_job_records(file), r);
  EXPECT_FALSE(stdfs::exists(file.parent_path() / ("." + r.id + ".json.partial")));

  JobRecord bad = r;
  bad.message = "changed";
  bad.work_dir = stdfs::path("/\xff");
  {
    zem::testing::LogCapture capture("zem_editor::hook_host");
    write_job_record(bad);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning|couldn't save the Hook job record " + r.id +
                                                         ": path contains invalid UTF-8 characters"}));
  }
  EXPECT_EQ(read_job_records(file), r);

  // A folder in the way of the record file: logged, nothing replaced.
  JobRecord blocked = r;
  blocked.id = "blocked";
  stdfs::create_directories(file.parent_path() / ".blocked.json.partial");
  zem::testing::LogCapture capture("zem_editor::hook_host");
  write_job_record(blocked);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("Is a directory"), std::string::npos) << capture.lines()[0];
  EXPECT_FALSE(stdfs::exists(file.parent_path() / "blocked.json"));
}

// Texts are cut by what the file writes of them, never inside a UTF-8
// sequence; a field or address over its bound is dropped, not cut.
TEST(JobRecordBounds, TextsAreCutByTheirWrittenSize) {
  std::string euro;
  for (int i = 0; i < 100; ++i) euro += "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;
  };
  const Case cases[] = {
      {"plain", std::string(300, 'x'), 256},
      {"short", "short", 5},
      {"three-byte characters", euro, 255},
      {"quotes write two bytes", std::string(200, '"'), 128},
      {"line ends write two bytes", std::string(200, '\n'), 128},
      {"other controls write six", std::string(100, '\x01'), 42},
  };
  for (const Case& c : cases) EXPECT_EQ(written_prefix(c.text, 256).size(), c.kept) << c.name;
  EXPECT_EQ(written_bytes("a\"\\\x01\t"), 1u + 2u + 2u + 6u + 2u);

  CheckRecord check{
      std::string(500, 'i'),  std::string(500, 's'), std::string(4096, 'L'),          CheckStatus::Ready,
      std::string(5000, 'd'), Fulfilment::Local,     std::string(kKeyBytes + 1, 'f'), std::string(kLinkBytes, 'u')};
  bound_check_texts(check);
  EXPECT_EQ(check.id, std::string(kKeyBytes, 'i'));
  EXPECT_EQ(check.section, std::string(kLabelBytes, 's'));
  EXPECT_EQ(check.label, std::string(kLabelBytes, 'L'));
  EXPECT_EQ(check.detail, std::string(kDetailBytes, 'd'));
  EXPECT_EQ(check.field, std::nullopt) << "a cut field would name another";
  EXPECT_EQ(check.url, std::string(kLinkBytes, 'u')) << "at its bound an address stays";
}

// The list finds a check by id also in a copy, and keeps no more than its
// bound of ids.
TEST(JobRecordBounds, ChecksAreFoundByIdAndBounded) {
  auto check = [](std::string id, std::string label) {
    CheckRecord c;
    c.id = std::move(id);
    c.label = std::move(label);
    return c;
  };
  CheckList list;
  for (std::size_t i = 0; i < kChecksKept; ++i) EXPECT_TRUE(list.report(check(std::to_string(i), "first")));
  EXPECT_FALSE(list.report(check("new", "x"))) << "a new id beyond the bound is left out";
  CheckList copy = list;
  EXPECT_TRUE(copy.report(check("0", "again")));
  EXPECT_EQ(copy.size(), kChecksKept);
  EXPECT_EQ(copy.back().id, "0");
  EXPECT_EQ(copy.back().label, "again");
  EXPECT_EQ(copy.front().id, "1");
  EXPECT_EQ(list.front().label, "first") << "the original is untouched";
  CheckList moved = std::move(copy);
  EXPECT_TRUE(moved.report(check("1", "moved")));
  EXPECT_EQ(moved.size(), kChecksKept);
  EXPECT_EQ(moved.back().label, "moved");
}

// Every report at its bound, made of the texts that write largest: the
// record file still stays under its bound, and reads back whole.
TEST(JobRecordBounds, ARecordFilledToEveryBoundWritesUnderTheFileBound) {
  JobRecord r = full_record();
  r.work_dir = "";  // artifacts then need only be relative
  r.checks.clear();
  r.artifacts.clear();
  const std::string worst(100'000, '\x01');
  auto at_bound = [&](std::size_t bytes) { return std::string(written_prefix(worst, bytes)); };
  std::optional<ProgressLine> progress;
  LogLines lines;
  for (std::size_t i = 0; i < kChecksKept + 5; ++i) {
    Event::Check c{fmt::format("{}{}", i, worst),
                   worst,
                   worst,
                   CheckStatus::Missing,
                   worst,
                   Fulfilment::Manual,
                   at_bound(kKeyBytes),
                   at_bound(kLinkBytes)};
    apply_event_to_job(r, progress, lines, Event(c));
  }
  for (std::size_t i = 0; i < kArtifactsKept + 5; ++i)
    apply_event_to_job(r, progress, lines,
                       Event(Event::Artifact{worst, fmt::format("a{}", i) + at_bound(kLinkBytes - 8)}));
  apply_event_to_job(r, progress, lines, Event(Event::Need{NeedKind::Tool, worst, at_bound(kLinkBytes)}));
  apply_event_to_job(r, progress, lines, Event(Event::Result{false, worst, worst, worst, at_bound(kLinkBytes)}));
  ASSERT_EQ(r.checks.size(), kChecksKept);
  EXPECT_EQ(r.checks_left_out, 5u);
  ASSERT_EQ(r.artifacts.size(), kArtifactsKept);
  EXPECT_EQ(r.artifacts_left_out, 5u);
  EXPECT_EQ(r.url, at_bound(kLinkBytes));

  const auto text = job_record_text(r);
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), kJobRecordBytes);
  EXPECT_EQ(parse_job_record(*text), r);
}

// A file larger than any record the writer makes is not read (the panel
// would wait for it), and stays on disk as it is.
TEST_F(HomeFixture, ARecordFileOverTheBoundIsNotReadAndStays) {
  JobRecord r = full_record();
  r.details = std::string(kJobRecordBytes, 'd');
  const auto text = job_record_text(r);
  ASSERT_TRUE(text);
  const stdfs::path file = home() / "big.json";
  std::ofstream(file, std::ios::binary) << *text;
  EXPECT_EQ(parse_job_record(*text), r) << "the record itself is valid";
  EXPECT_EQ(read_job_records(file), std::nullopt);
  EXPECT_EQ(stdfs::file_size(file), text->size());
}

TEST_F(HomeFixture, NoSettingsFolderWritesNothing) {
  unset_home();
  write_job_record(full_record());
  EXPECT_FALSE(hook_jobs_dir("steam"));
  EXPECT_TRUE(stdfs::is_empty(home()));
}

}  // namespace
}  // namespace zem_editor::hook_host
