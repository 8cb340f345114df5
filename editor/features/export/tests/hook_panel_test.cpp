// The Hook panel and its settings form in the headless lane, with the Hook
// host's own runner starting real bash exporters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zem_editor_export/hooks.hpp"
#include "zem_editor_export/testing/export_lane.hpp"
#include "zem_editor_hook_host/records.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_toml/document.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace hh = hook_host;
using namespace std::chrono_literals;

// Draws the Hook panel frame by frame over a card built by hand, whose exporter is a small script
// written by each test. A stage button starts a job; its messages arrive on a channel, each frame
// takes some of them into panel_.job, and at the end the job leaves panel_.job and its record
// heads panel_.history. saved_job() and follow() put a channel filled by the test in place of a
// process, for exact message counts or a sender that goes away. Other tests call the panel's
// helper functions without drawing.
constexpr std::string_view kSchema = R"(
[[section]]
id = "build"
title = "Build"

[[section.field]]
id = "lines"
label = "Depots"
type = "list"

[[section.field]]
id = "targets"
label = "Targets"
type = "multi-choice"
options = [{ value = "a", label = "Alpha" }, { value = "b", label = "Beta" }, { value = "c", label = "Gamma" }]

[[section]]
id = "app"
title = "App"

[[section.field]]
id = "name"
label = "Name"
type = "text"
required = true

[[section.field]]
id = "branch"
label = "Branch"
type = "text"
)";

// Three checks in two sections, two of them ready.
constexpr std::string_view kChecks = R"(
echo '{"type":"check","id":"login","section":"Account","label":"Signed in","status":"ready"}'
echo '{"type":"check","id":"branch","section":"Build","label":"Branch chosen","status":"missing","field":"app.branch"}'
echo '{"type":"check","id":"depot","section":"Build","label":"Depot","status":"ready","detail":"Depot 481 found"}'
echo '{"type":"result","ok":true,"message":"Checked"}'
)";

class HookPanelLane : public testing::ExportLane {
protected:
  void SetUp() override {
    card_.id = "demo";
    card_.name = "Demo";
    card_.manifest.id = "demo";
    card_.manifest.name = "Demo";
    card_.manifest.version = "1.2.0";
    // The command is relative to hook_dir_, where exporter() writes the script; the two names must
    // stay the same.
    card_.manifest.export_ = zem_hook::ExportCommand{"export.sh", {}, 1, {}, ""};
    hook_dir_ = home() / "hooks" / "demo";
    card_.exporter = zem_export_security::InstalledExporter{hook_dir_, 1};
    // Written before any frame, because the panel has read the schema by the end of its first one.
    write(hook_dir_ / "config.toml", kSchema);
    card_.config_schema = hook_dir_ / "config.toml";
  }

  void exporter(std::string_view body) {
    const fs::path program = hook_dir_ / "export.sh";
    // The file needs both the bash line and, from the chmod after it, the execute permission to be
    // started as a program.
    write(program, "#!/bin/bash\n" + std::string(body));
    ::chmod(program.c_str(), 0755);
  }

  void panel_frame() {
    frame([&] { hook_panel(gui_, state_, panel_, "demo", card_); });
  }
  // The returned function captures the fixture and reads card_ and panel_ anew in every frame, so
  // changes a test makes between frames take effect.
  std::function<void()> build() {
    return [&] { hook_panel(gui_, state_, panel_, "demo", card_); };
  }
  bool until_finished(int seconds = 60) {
    // A job is over once panel_.job is empty. The limit is in seconds, so a stuck job fails the
    // test instead of hanging it.
    return frames_until(
        build(), [&] { return !panel_.job.has_value(); }, seconds);
  }

  // A job's record as a stage start saves it, with its work folder.
  hh::JobRecord saved_job(HookStage stage, std::string id) {
    hh::JobRecord record;
    record.id = std::move(id);
    record.hook = "demo";
    record.stage = stage;
    record.project = "Fixture";
    record.started_at = hh::unix_seconds_now();
    // The job's id names its work folder under hook-jobs and the Hook's id, the same layout that
    // job_output_folder accepts further down.
    record.work_dir = settings() / "hook-jobs" / "demo" / record.id;
    fs::create_directories(record.work_dir);
    hh::write_job_record(record);
    return record;
  }
  // The panel follows that job through `receiver`.
  void follow(const hh::JobRecord& record, zem::Receiver<hh::JobMessage> receiver) {
    // The values follow the order of the struct's members. The last is the shared cancel flag,
    // which starts false and which no thread watches here.
    panel_.job = hh::LiveHookJob{record,
                                 std::move(receiver),
                                 {},
                                 std::nullopt,
                                 std::chrono::steady_clock::now(),
                                 std::make_shared<std::atomic<bool>>(false)};
  }

  zem_toml::Table table(std::string_view text) {
    auto doc = zem_toml::parse(text);
    // Text that doesn't parse fails the test and gives an empty table, so the caller can carry on.
    EXPECT_TRUE(doc);
    return doc ? doc->table() : zem_toml::Table{};
  }

  zem_export_security::ExportCard card_;
  fs::path hook_dir_;
  HookPanelState panel_;
};

TEST_F(HookPanelLane, CheckReadinessShowsTheGroupedChecksAndFixOpensTheField) {
  exporter(kChecks);
  panel_frame();
  EXPECT_EQ(panel_.hook_id, "demo");
  EXPECT_TRUE(drew("Demo Hook 1.2.0 \xC2\xB7 managed by the Hook Manager")) << drawn_;
  EXPECT_TRUE(drew("Readiness (0)")) << drawn_;
  // Another tab is chosen first, otherwise the switch to Readiness after the check could not be
  // seen.
  panel_.tab = HookPanelTab::History;

  click("hook_stage_validate", build());
  // A short script may have ended before click returns, so a history entry is as good as a running
  // job.
  ASSERT_TRUE(panel_.job || !panel_.history.empty()) << "no job started: " << panel_.panel_error.value_or("");
  ASSERT_TRUE(until_finished());
  panel_frame();

  // A finished check switches to Readiness, even from History.
  EXPECT_EQ(panel_.tab, HookPanelTab::Readiness);
  ASSERT_FALSE(panel_.history.empty());
  EXPECT_EQ(panel_.history.front().status, JobStatus::Succeeded);
  EXPECT_TRUE(drew("Readiness (3)")) << drawn_;
  // The script reports login and depot as ready and branch as missing, hence two of three.
  EXPECT_TRUE(drew("2 of 3 ready")) << drawn_;
  // Section headings are drawn in capitals. Positions in the logged text stand for the order on
  // screen: "Signed in" before BUILD is under Account, "Branch chosen" after it is under Build.
  const std::size_t account = drawn_.find("ACCOUNT"), build_heading = drawn_.find("BUILD");
  ASSERT_NE(account, std::string::npos) << drawn_;
  ASSERT_NE(build_heading, std::string::npos) << drawn_;
  EXPECT_LT(account, build_heading);
  EXPECT_LT(drawn_.find("Signed in"), build_heading);
  EXPECT_GT(drawn_.find("Branch chosen"), build_heading);
  EXPECT_TRUE(drew("Depot 481 found")) << drawn_;
  EXPECT_TRUE(drew("\xE2\x9C\x94 Check readiness: Checked")) << drawn_;
  EXPECT_FALSE(mark("hook_fix_login")) << "a check without a field has no Fix";

  // "Fix" shows the field: Settings, its section open although it is not
  // the first, and its label in the accent colour.
  click("hook_fix_branch", build());
  EXPECT_EQ(panel_.tab, HookPanelTab::Settings);
  EXPECT_EQ(panel_.focus_key, "app.branch");
  panel_frame();
  panel_frame();  // scrolled to the field
  const auto branch = mark("hook_label_app.branch");
  const auto name = mark("hook_label_app.name");
  ASSERT_TRUE(branch) << drawn_;
  ASSERT_TRUE(name);
  // The focused label must have the accent colour and the other label must not, so colouring every
  // label would fail here.
  EXPECT_TRUE(has_colour(*branch, to_gui(hook_palette(false).purple)));
  EXPECT_FALSE(has_colour(*name, to_gui(hook_palette(false).purple)));
  EXPECT_TRUE(has_colour(*name, to_gui(hook_palette(false).secondary)));
  EXPECT_TRUE(drew("Name *")) << "a required field's label";
  EXPECT_TRUE(drew("Name is required.")) << drawn_;
}

TEST_F(HookPanelLane, FormEditsListsAndChoicesAndSavesAfterAQuietSpell) {
  exporter("exit 0\n");
  // Saved before the first frame, so the panel loads it. The order b, a differs from the schema's
  // a, b, which shows whether a tick keeps the user's order or sorts it.
  write(project_ / "hooks.settings.toml", "[demo.build]\ntargets = [\"b\", \"a\"]\n");
  panel_frame();
  ASSERT_TRUE(panel_.schema);
  ASSERT_TRUE(mark("hook_label_build.lines")) << "the first section starts open";
  EXPECT_FALSE(mark("hook_label_app.name")) << "the others start closed";

  // Ticking Gamma after Beta and Alpha appends it.
  click("hook_option_build.targets_c", build());
  EXPECT_EQ(hh::setting_string_list(panel_.values, "build.targets"), (std::vector<std::string>{"b", "a", "c"}));
  // Unticking takes out Alpha alone: b, a, c becomes b, c.
  click("hook_option_build.targets_a", build());
  EXPECT_EQ(hh::setting_string_list(panel_.values, "build.targets"), (std::vector<std::string>{"b", "c"}));

  // Lines a, an empty one and b keep the two strings.
  click("hook_field_build.lines", build());
  gui_.text_input("a\n\n  b \n");
  panel_frame();
  EXPECT_EQ(hh::setting_string_list(panel_.values, "build.lines"), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(panel_.settings_changed_at);

  // Saved once more than 600 ms have passed since the last edit.
  const auto edited = *panel_.settings_changed_at;
  const fs::path file = project_ / "hooks.settings.toml";
  const std::string before = read(file);
  // The time is passed in, so the quiet spell is tested to the millisecond without sleeping.
  update_hook_panel(gui_, state_, panel_, card_, edited + 600ms);
  EXPECT_EQ(read(file), before) << "exactly 600 ms is not enough";
  update_hook_panel(gui_, state_, panel_, card_, edited + 601ms);
  EXPECT_FALSE(panel_.settings_changed_at);
  const zem_toml::Table saved = table(read(file));
  // The file holds one table per Hook id, so the form's values are found under demo and not at the
  // top level.
  const zem_toml::Value* demo = saved.find("demo");
  ASSERT_TRUE(demo && demo->table()) << read(file);
  EXPECT_EQ(hh::setting_string_list(*demo->table(), "build.lines"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hh::setting_string_list(*demo->table(), "build.targets"), (std::vector<std::string>{"b", "c"}));
}

TEST_F(HookPanelLane, CancelTurnsIntoCancellingAndTheJobEndsCancelled) {
  // The sleep is longer than the 40 seconds allowed below, so the job can only pass by being ended
  // early.
  exporter("sleep 60\n");
  panel_frame();
  click("hook_stage_validate", build());
  ASSERT_TRUE(panel_.job) << panel_.panel_error.value_or("");
  panel_frame();
  EXPECT_TRUE(drew("Check readiness\xE2\x80\xA6")) << drawn_;
  EXPECT_FALSE(mark("hook_stage_package")) << "no second stage while one runs";
  EXPECT_FALSE(mark("hook_upload"));

  click("hook_cancel", build());
  // Cancel is a request: the job stays in the panel until its end is reported, and only then do
  // the stage buttons return.
  ASSERT_TRUE(panel_.job) << "the view stays until the job's end";
  panel_frame();
  EXPECT_TRUE(drew("Cancelling\xE2\x80\xA6")) << drawn_;
  // The exporter ignores its closed input; it is killed after 5 s.
  ASSERT_TRUE(until_finished(40));
  panel_frame();
  ASSERT_FALSE(panel_.history.empty());
  EXPECT_EQ(panel_.history.front().status, JobStatus::Cancelled);
  EXPECT_TRUE(drew("\xE2\x96\xA0 Check readiness:")) << drawn_;
  EXPECT_TRUE(mark("hook_stage_validate")) << "the stage buttons are back";
}

// A Hook writing without pause: frames keep coming while it floods, the
// Details view holds the newest lines and counts the rest, and Cancel ends
// the job (the exporter ignores its closed input and is killed after 5 s).
TEST_F(HookPanelLane, AFloodingHookKeepsThePanelLiveAndCancelEndsIt) {
  // exec puts yes in the place of bash, so the writer is the very process that was started. Each
  // line is "flood " and 93 zeros, 99 characters without the newline.
  exporter("exec yes \"$(printf 'flood %093d' 0)\"\n");
  panel_.details_open = true;
  panel_frame();
  click("hook_stage_validate", build());
  ASSERT_TRUE(panel_.job) << panel_.panel_error.value_or("");
  // left_out counts the lines dropped from the view, so this waits until more than 20,000 lines
  // have gone by beyond those still kept.
  ASSERT_TRUE(frames_until(
      build(), [&] { return panel_.job && panel_.job->log_lines.left_out() > 20'000; }, 60))
      << "the flood did not reach the panel";
  // The view stays at its fixed length however much was written, and its last line is whole, not
  // cut in the middle.
  EXPECT_EQ(panel_.job->log_lines.size(), hh::kLogLinesShown);
  EXPECT_EQ(panel_.job->log_lines.back(), "flood " + std::string(93, '0'));
  panel_frame();
  EXPECT_TRUE(drew("earlier lines not shown")) << drawn_;

  click("hook_cancel", build());
  ASSERT_TRUE(panel_.job);
  // The flag is raised while the job is still live; the job's thread has to see it and end the
  // exporter.
  EXPECT_TRUE(panel_.job->cancel->load());
  ASSERT_TRUE(until_finished(40));
  ASSERT_FALSE(panel_.history.empty());
  EXPECT_EQ(panel_.history.front().status, JobStatus::Cancelled);
}

// However much waits on the job's channel, one frame takes a bounded share
// of it: a backlog of checks ahead of the final record takes several frames,
// and a backlog of lines arrives as the newest 400 and a count.
TEST_F(HookPanelLane, OneFrameDrainsABoundedShareOfTheJobsMessages) {
  exporter("exit 0\n");
  panel_frame();
  const hh::JobRecord record = saved_job(HookStage::Validate, "100-000000001-1-0-validate");

  // Three thousand checks and then the final record, all queued before the first frame, so only
  // the panel's own limit decides how many frames they take.
  auto [checks, check_receiver] = zem::make_channel<hh::JobMessage>();
  for (int i = 0; i < 3000; ++i) {
    zem_hook::event::Check c;
    c.id = fmt::format("check-{}", i);
    c.section = "S";
    c.label = c.id;
    ASSERT_TRUE(checks.send(hh::JobMessage{hh::Event{c}}));
  }
  hh::JobRecord finished = record;
  finished.status = JobStatus::Succeeded;
  finished.message = "Checked";
  finished.finished_at = hh::unix_seconds_now();
  // Saved before it is sent, so the record on disk and the one in the message already agree when
  // the panel ends the job.
  hh::write_job_record(finished);
  ASSERT_TRUE(checks.send(hh::JobMessage{hh::JobMessage::Finished{finished}}));
  follow(record, std::move(check_receiver));
  panel_frame();
  ASSERT_TRUE(panel_.job) << "the final record came after three thousand checks";
  EXPECT_LT(panel_.job->record.checks.size(), 3000u);
  EXPECT_GT(panel_.job->record.checks.size(), 0u);
  // Starts at one for the frame drawn above. The bound of 20 ends the loop if the job never
  // finishes, and the check after it then fails.
  int frames = 1;
  while (panel_.job && frames < 20) {
    panel_frame();
    ++frames;
  }
  EXPECT_FALSE(panel_.job);
  EXPECT_GT(frames, 2);
  ASSERT_FALSE(panel_.history.empty());
  EXPECT_EQ(panel_.history.front().message, "Checked");

  auto [lines, line_receiver] = hh::make_job_channel();
  for (int i = 0; i < 100'000; ++i)
    ASSERT_TRUE(lines.send(hh::JobMessage{hh::Event{zem_hook::event::Log{fmt::format("line {}", i)}}}));
  follow(record, std::move(line_receiver));
  panel_.details_open = true;
  panel_frame();
  ASSERT_TRUE(panel_.job);
  // Of 100,000 lines numbered from 0 the newest 400 stay, 99600 to 99999, and the other 99,600 are
  // only counted. One frame is enough for this, unlike the checks above.
  EXPECT_EQ(panel_.job->log_lines.size(), 400u);
  EXPECT_EQ(panel_.job->log_lines.front(), "line 99600");
  EXPECT_EQ(panel_.job->log_lines.back(), "line 99999");
  EXPECT_EQ(panel_.job->log_lines.left_out(), 99'600u);
  panel_frame();
  EXPECT_TRUE(drew("99600 earlier lines not shown")) << drawn_;
  // Giving up the sender closes the channel, and the next frame ends the job though no final
  // record was sent.
  lines = {};
  panel_frame();
  EXPECT_FALSE(panel_.job);
}

// A Hook that never stops reporting checks with new ids: the panel keeps
// drawing, Cancel ends the job, and the saved record's Readiness shows the
// checks kept and says how many more were not.
TEST_F(HookPanelLane, AHookFloodingNewChecksEndsWithTheKeptChecksAndTheRestCounted) {
  // The counter gives every check a new id (c0, c1, c2 and so on), so none of them is an update of
  // an earlier one and the number of checks keeps growing.
  exporter(R"(exec awk 'BEGIN {
  for (i = 0;; i++) printf "{\"type\":\"check\",\"id\":\"c%d\",\"section\":\"S\",\"label\":\"Check %d\",\"status\":\"ready\"}\n", i, i
}'
)");
  panel_frame();
  click("hook_stage_validate", build());
  ASSERT_TRUE(panel_.job) << panel_.panel_error.value_or("");
  ASSERT_TRUE(frames_until(
      build(), [&] { return panel_.job && panel_.job->record.checks_left_out > 1000; }, 60))
      << "the flood did not reach the panel";
  // Once checks are left out the list is full, so its size is exactly the limit, not merely below
  // it.
  EXPECT_EQ(panel_.job->record.checks.size(), hh::kChecksKept);
  click("hook_cancel", build());
  ASSERT_TRUE(until_finished(40));
  panel_frame();
  ASSERT_FALSE(panel_.history.empty());
  const JobRecord& saved = panel_.history.front();
  EXPECT_EQ(saved.status, JobStatus::Cancelled);
  // The saved record must keep both the capped list and the count, because Readiness draws from
  // the history after the job is gone.
  EXPECT_EQ(saved.checks.size(), hh::kChecksKept);
  EXPECT_GT(saved.checks_left_out, 1000u);
  EXPECT_EQ(panel_.tab, HookPanelTab::Readiness);
  EXPECT_TRUE(drew(fmt::format("Readiness ({})", hh::kChecksKept))) << drawn_;
  EXPECT_TRUE(drew(fmt::format("{} more checks not kept", saved.checks_left_out))) << drawn_;
}

// However many checks the newest check job kept, the Readiness tab lays out
// and draws only the rows in view: the same draw lists for 100 checks as for
// 200, no Fix button laid out for a row below the view until the list
// scrolls there. The lane's log of drawn text turns the GUI's clipping off,
// so these frames go without it.
TEST_F(HookPanelLane, ReadinessLaysOutOnlyTheRowsInView) {
  exporter("exit 0\n");
  panel_frame();
  auto quiet_frame = [&] { zem_gui::run_frame(gui_, ImVec2(900.0f, 900.0f), build()); };
  // Puts a single finished job with this many checks in the history and returns the number of
  // vertices the GUI recorded. All rows have the same text, so the total can differ only by how
  // many rows are laid out.
  auto show = [&](std::size_t count) {
    JobRecord r;
    r.id = fmt::format("{}-validate", count);
    r.hook = "demo";
    r.stage = HookStage::Validate;
    r.status = JobStatus::Succeeded;
    r.checks_left_out = 7;
    for (std::size_t i = 0; i < count; ++i) {
      hh::CheckRecord c;
      // Three digits give every id the same length, c000 to c199, and let the last row be named
      // below.
      c.id = fmt::format("c{:03}", i);
      c.section = "Build";
      c.label = "Depot";
      c.status = zem_hook::CheckStatus::Missing;
      c.detail = "Not found";
      c.field = "app.branch";
      r.checks.report(c);
    }
    panel_.history = {r};
    panel_.tab = HookPanelTab::Readiness;
    quiet_frame();
    quiet_frame();  // the scroll area takes its height
    std::size_t vertices = 0;
    for (const auto& list : gui_.record()) vertices += static_cast<std::size_t>(list->VtxBuffer.Size);
    return vertices;
  };
  const std::size_t hundred = show(100);
  const std::size_t two_hundred = show(200);
  // Both counts have three digits, so the heading and the tab label take as many characters for
  // 100 as for 200 and don't disturb the comparison.
  EXPECT_EQ(hundred, two_hundred);
  const auto first = mark("hook_fix_c000");
  ASSERT_TRUE(first);
  EXPECT_FALSE(mark("hook_fix_c199")) << "a row below the view is not laid out";

  // Scrolled to the end, the last rows are there and the first are not.
  gui_.pointer_moved(first->GetCenter());
  // Stops as soon as the last row is laid out; sixty steps are the limit, so a list that doesn't
  // scroll fails below instead of looping forever.
  for (int i = 0; i < 60 && !mark("hook_fix_c199"); ++i) {
    gui_.wheel(0.0f, -10.0f);
    quiet_frame();
  }
  EXPECT_TRUE(mark("hook_fix_c199"));
  EXPECT_FALSE(mark("hook_fix_c000"));
  gui_.pointer_left();

  // The lane's own frame logs text again, which the quiet frames did not.
  panel_frame();
  EXPECT_TRUE(drew("0 of 200 ready")) << drawn_;
  EXPECT_TRUE(drew("7 more checks not kept")) << drawn_;
  EXPECT_TRUE(drew("BUILD")) << drawn_;
  EXPECT_TRUE(drew("Not found")) << drawn_;
}

TEST_F(HookPanelLane, AJobThreadThatDiesEndsAsAFailedCard) {
  exporter("exit 0\n");
  panel_frame();
  // A job whose thread ended without its final record: the channel closes
  // with nothing but an event.
  const hh::JobRecord record = saved_job(HookStage::Package, "100-000000001-1-0-package");
  auto [sender, receiver] = zem::make_channel<hh::JobMessage>();
  // One event before the end shows that the panel really follows this channel; its text is looked
  // for before the sender goes.
  sender.send(hh::JobMessage{hh::Event{zem_hook::event::Progress{"Packing", 0.5f}}});
  follow(record, std::move(receiver));
  panel_frame();
  EXPECT_TRUE(drew("Packing")) << drawn_;
  // Closes the channel without a Finished message. The panel must then complete the record itself,
  // with a status, a message and an end time.
  sender = {};
  panel_frame();

  EXPECT_FALSE(panel_.job) << "the panel never stays running";
  ASSERT_FALSE(panel_.history.empty());
  EXPECT_EQ(panel_.history.front().id, record.id);
  EXPECT_EQ(panel_.history.front().status, JobStatus::Failed);
  EXPECT_EQ(panel_.history.front().message, "The Hook job stopped unexpectedly");
  EXPECT_TRUE(panel_.history.front().finished_at);
  panel_frame();
  EXPECT_TRUE(drew("\xE2\x9C\x96 Build & package: The Hook job stopped unexpectedly")) << drawn_;
  const auto card = mark("hook_stage_validate");
  ASSERT_TRUE(card);
}

TEST_F(HookPanelLane, SignInNeedsPublishingAndUploadNeedsTheAuthorizationOnce) {
  exporter("exit 0\n");
  panel_frame();
  panel_frame();
  EXPECT_FALSE(mark("hook_stage_sign_in"));
  EXPECT_FALSE(mark("hook_stage_sign_out"));
  // Changed on the fixture's card between frames; the panel is handed the card each time, so the
  // buttons appear in the very next one.
  card_.manifest.capabilities.authentication.publishing = true;
  panel_frame();
  EXPECT_TRUE(mark("hook_stage_sign_in"));
  EXPECT_TRUE(mark("hook_stage_sign_out"));
  // The literal is split before "Fixture" because F is a hexadecimal digit and would otherwise be
  // read as part of the \x9C escape.
  EXPECT_TRUE(
      drew("I authorize uploading this build of \xE2\x80\x9C"
           "Fixture\xE2\x80\x9D to Demo."))
      << drawn_;

  // The click lands on a disabled button, so no job may start; the same click after the box is
  // ticked starts one.
  click("hook_upload", build());
  EXPECT_FALSE(panel_.job) << "disabled until the box is ticked";
  click("hook_authorize", build());
  ASSERT_TRUE(panel_.authorized);
  click("hook_upload", build());
  ASSERT_TRUE(panel_.job) << panel_.panel_error.value_or("");
  EXPECT_EQ(panel_.job->record.stage, HookStage::Upload);
  EXPECT_FALSE(panel_.authorized) << "the authorization is used once";
  // The upload runs to its end here, so no job is left behind when the fixture goes.
  ASSERT_TRUE(until_finished());
}

TEST_F(HookPanelLane, OnlyWebAddressesOfChecksAndRecordsBecomeButtons) {
  // The raw string has its own delimiter because the script contains a closing bracket followed by
  // a quote, in alert(1), which would end a plain one.
  exporter(R"sh(
echo '{"type":"check","id":"web","section":"Links","label":"Docs","status":"ready","url":"https://docs.example.com/x"}'
echo '{"type":"check","id":"local","section":"Links","label":"Local","status":"ready","url":"file:///etc/passwd"}'
echo '{"type":"result","ok":true,"message":"Linked","url":"javascript:alert(1)"}'
)sh");
  panel_frame();
  click("hook_stage_validate", build());
  ASSERT_TRUE(until_finished());
  panel_frame();
  EXPECT_TRUE(mark("hook_open_web"));
  EXPECT_FALSE(mark("hook_open_local"));
  EXPECT_TRUE(drew("file:///etc/passwd")) << "shown as text: " << drawn_;
  // This button belongs to the result's address, the others to single checks; the same rule holds
  // for both, and a refused address is still drawn as text.
  EXPECT_FALSE(mark("hook_platform_open"));
  EXPECT_TRUE(drew("javascript:alert(1)")) << drawn_;
  EXPECT_TRUE(mark("hook_output")) << "the job's own out folder";
}

TEST_F(HookPanelLane, StatusTextsAndColours) {
  struct Case {
    JobStatus status;
    std::string_view label, mark;
    Rgba colour, mark_colour;
  };
  const HookPalette& p = hook_palette(false);
  // Each row gives the label, the mark and a colour for each. The two colours differ only for
  // Running, whose label is muted while its mark is red.
  const Case cases[] = {
      {JobStatus::Running, "Running", "\xE2\x9C\x96", p.muted, p.red},
      {JobStatus::Waiting, "Waiting for you", "\xE2\x8F\xB8", p.amber, p.amber},
      {JobStatus::Succeeded, "Done", "\xE2\x9C\x94", p.green, p.green},
      {JobStatus::Failed, "Failed", "\xE2\x9C\x96", p.red, p.red},
      {JobStatus::Cancelled, "Cancelled", "\xE2\x96\xA0", p.muted, p.muted},
      {JobStatus::Interrupted, "Interrupted", "\xE2\x9C\x96", p.red, p.red},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job_status_label(c.status), c.label);
    EXPECT_EQ(job_status_mark(c.status), c.mark);
    EXPECT_EQ(job_status_colour(c.status, false), c.colour) << c.label;
    EXPECT_EQ(job_mark_colour(c.status, false), c.mark_colour) << c.label;
  }
  EXPECT_EQ(hook_palette(true).purple, (Rgba{0x76, 0x51, 0xD5, 255}));
  EXPECT_EQ(hook_palette(false).purple, (Rgba{0x98, 0x75, 0xF5, 255}));

  // The label keeps 48 points for "Fix" and 80 for "Open ↗", never below 40.
  EXPECT_EQ(check_label_width(400.0f, true, true), 272.0f);
  EXPECT_EQ(check_label_width(400.0f, false, true), 320.0f);
  EXPECT_EQ(check_label_width(100.0f, true, true), 40.0f);
}

TEST_F(HookPanelLane, ReadinessCountsTheNewestCheckJobAndShowsTheNewestWithChecks) {
  // Makes a check job whose first check is ready and the others missing, with sections taking
  // turns. Three checks give A, B, A: two in A, one in B, one ready.
  auto validate = [](std::uint64_t at, std::size_t checks) {
    JobRecord r;
    r.stage = HookStage::Validate;
    r.started_at = at;
    for (std::size_t i = 0; i < checks; ++i) {
      hh::CheckRecord c;
      c.id = std::to_string(i);
      c.section = i % 2 ? "B" : "A";
      c.status = i == 0 ? zem_hook::CheckStatus::Ready : zem_hook::CheckStatus::Missing;
      r.checks.report(c);
    }
    return r;
  };
  JobRecord package;
  package.stage = HookStage::Package;
  const std::vector<JobRecord> history{package, validate(3, 0), validate(2, 3)};
  // The history runs newest first. The package job is passed over and the newest check job,
  // started at 3, has no checks, so the tab counts 0.
  EXPECT_EQ(readiness_tab_count(history), 0u);
  const Readiness shown = readiness_of(history);
  // The view falls back to the older job that has checks. The result points into history, so that
  // vector must outlive it.
  ASSERT_EQ(shown.record, &history[2]);
  EXPECT_EQ(shown.ready, 1u);
  ASSERT_EQ(shown.groups.size(), 2u);
  EXPECT_EQ(shown.groups[0].section, "A");
  EXPECT_EQ(shown.groups[0].checks.size(), 2u);
  // Leaving out the first two entries makes the job with three checks the newest one.
  EXPECT_EQ(readiness_tab_count(std::span(history).subspan(2)), 3u);
  EXPECT_FALSE(readiness_of({}).record);
}

TEST_F(HookPanelLane, OutputOpensOnlyInsideTheHooksJobsFolder) {
  const fs::path jobs = settings() / "hook-jobs" / "demo";
  JobRecord inside;
  inside.work_dir = jobs / "1-job";
  fs::create_directories(inside.work_dir / "out");
  JobRecord outside;
  outside.work_dir = dir_.path() / "elsewhere";
  fs::create_directories(outside.work_dir / "out");
  JobRecord linked;
  linked.work_dir = jobs / "2-job";
  fs::create_directories(linked.work_dir);
  // The link's own path lies in the jobs folder but its target does not, so comparing the paths as
  // text would let it through.
  fs::create_directory_symlink(outside.work_dir / "out", linked.work_dir / "out");
  JobRecord climbing;
  // As text this begins with the jobs folder, yet the four steps up lead from 1-job past demo,
  // hook-jobs and the settings folder to that folder's parent.
  climbing.work_dir = jobs / "1-job" / ".." / ".." / ".." / ".." / "elsewhere";
  JobRecord missing;
  // This folder is never created, so there is nothing to open although the path is in the right
  // place.
  missing.work_dir = jobs / "3-job";

  // The result is the resolved path, with links and dots already followed, so it is compared with
  // the canonical form.
  EXPECT_EQ(job_output_folder(inside, "demo"), fs::canonical(inside.work_dir / "out"));
  EXPECT_FALSE(job_output_folder(outside, "demo"));
  EXPECT_FALSE(job_output_folder(linked, "demo"));
  EXPECT_FALSE(job_output_folder(climbing, "demo"));
  EXPECT_FALSE(job_output_folder(missing, "demo"));
  EXPECT_FALSE(job_output_folder(inside, "other")) << "another Hook's folder";
}

TEST_F(HookPanelLane, OnlyWebAddressesReachTheBrowser) {
  // The scheme may be in capitals, but it must stand at the very start and something must follow
  // it. A space or a newline anywhere refuses the address.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://partner.example.com/apps", true},
      {"HTTP://example.com", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"-https://x", false},
      {"javascript:alert(1)", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"", false},
  };
  for (const auto& [text, web] : cases) EXPECT_EQ(is_web_address(text), web) << text;
}

TEST_F(HookPanelLane, VisibilityListsAndChoicesFollowTheirRules) {
  zem_hook::Field field;
  // The condition is a section and a key joined by a dot. Only the boolean true shows the field:
  // an absent key, false and the string "true" all hide it.
  field.visible_if = "app.advanced";
  EXPECT_FALSE(field_visible(field, table("")));
  EXPECT_TRUE(field_visible(field, table("[app]\nadvanced = true\n")));
  EXPECT_FALSE(field_visible(field, table("[app]\nadvanced = false\n")));
  EXPECT_FALSE(field_visible(field, table("[app]\nadvanced = \"true\"\n")));
  // A name without a section never matches, even when a top-level key of that name is true; an
  // empty condition always shows the field.
  field.visible_if = "advanced";
  EXPECT_FALSE(field_visible(field, table("advanced = true\n")));
  field.visible_if = "";
  EXPECT_TRUE(field_visible(field, table("")));

  EXPECT_EQ(list_setting_lines("a\n\nb"), (std::vector<std::string>{"a", "b"}));
  // Each line is trimmed before the empty ones are dropped, so a carriage return or a lone tab
  // leaves nothing behind.
  EXPECT_EQ(list_setting_lines(" a \r\n\t\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(list_setting_lines("").empty());
  EXPECT_EQ(toggle_choice({"b", "a"}, "c", true), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(toggle_choice({"b", "a", "c"}, "a", false), (std::vector<std::string>{"b", "c"}));
  // Ticking a choice that is already there changes nothing, so the list never holds the same value
  // twice through a repeated tick.
  EXPECT_EQ(toggle_choice({"b"}, "b", true), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace zem_editor
