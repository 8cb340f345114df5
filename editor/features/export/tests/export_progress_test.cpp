// The editor's side of an export: the request built from the open project,
// and the worker's one result taken off its channel frame by frame.
#include "zem_editor_export/export_progress.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "zem_core/console.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_export_security/registry.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sec = zem_export_security;
using ExportResult = zem::Result<fs::path>;

// Polls a running export by hand, one poll_export call standing for one editor frame, and checks
// what reaches the state and the console. start() puts the channel's receiver and the Linux target
// into state_.running_export and returns the sender, so each test decides what the next poll
// finds: silence, a result or a closed channel. The last test builds a request from the opened
// fixture project instead. linux_target() fails the running test when the registry has no card,
// yet still returns an empty target.
sec::ExportTarget linux_target() {
  auto card = sec::registry_card("linux");
  EXPECT_TRUE(card);
  return card ? *card : sec::ExportTarget{};
}

class ExportProgress : public testing::ProjectFixture {
protected:
  void SetUp() override { open(); }

  // A running export for Linux; its worker's end of the channel.
  zem::Sender<ExportResult> start() {
    auto [sender, receiver] = zem::make_channel<ExportResult>();
    state_.running_export = RunningExport{std::move(receiver), linux_target()};
    // A name from a structured binding is not moved by a plain return, so the move is written out.
    return std::move(sender);
  }

  std::size_t console_lines() const { return state_.app->world.resource<zem_core::Console>()->lines.size(); }
};

TEST_F(ExportProgress, NothingChangesWhileTheWorkerRuns) {
  // The sender lives until the test ends, because dropping it closes the channel and the poll
  // would then report a stopped export.
  zem::Sender<ExportResult> sender = start();
  // Cleared first, so that a status seen in the loop can only come from a poll.
  state_.status.reset();
  const std::size_t lines = console_lines();
  for (int frame = 0; frame < 5; ++frame) {
    poll_export(state_);
    ASSERT_TRUE(state_.running_export);
    EXPECT_FALSE(state_.last_export);
    EXPECT_FALSE(state_.status);
    EXPECT_EQ(console_lines(), lines);
  }
  poll_export(state_);
  ASSERT_TRUE(state_.running_export) << "still waiting";
}

TEST_F(ExportProgress, AFailureWithItsCauseReachesTheConsoleAndTheDialog) {
  zem::Sender<ExportResult> sender = start();
  const std::size_t lines = console_lines();
  std::thread worker([s = std::move(sender)] {
    // The context is put in front of the cause, which gives "writing the game pack: the disk is
    // full" below.
    ASSERT_TRUE(s.send(std::unexpected(zem::Error("the disk is full").context("writing the game pack"))));
  });
  // Joined before the poll, so the result is already in the channel and one poll is enough.
  worker.join();
  poll_export(state_);
  EXPECT_FALSE(state_.running_export);
  ASSERT_TRUE(state_.last_export);
  EXPECT_EQ(*state_.last_export, ExportOutcome(ExportFailed{"writing the game pack: the disk is full"}));
  auto console = state_.app->world.resource<zem_core::Console>();
  ASSERT_EQ(console->lines.size(), lines + 1);
  EXPECT_EQ(console->lines.back().text, "writing the game pack: the disk is full");
  EXPECT_EQ(console->lines.back().source, "export");
  EXPECT_EQ(console->lines.back().level, 2);

  // Polling again does nothing: the result was taken.
  poll_export(state_);
  EXPECT_EQ(state_.app->world.resource<zem_core::Console>()->lines.size(), lines + 1);
}

TEST_F(ExportProgress, AWorkerThatEndsWithoutAResultIsReported) {
  {
    zem::Sender<ExportResult> sender = start();
    // The lambda is mutable because reset() changes its captured sender; this closes the channel
    // with nothing sent.
    std::thread worker([s = std::move(sender)]() mutable { s.reset(); });
    worker.join();
  }
  const std::size_t lines = console_lines();
  poll_export(state_);
  EXPECT_FALSE(state_.running_export);
  EXPECT_EQ(state_.last_export, std::optional<ExportOutcome>(ExportFailed{"The export stopped unexpectedly"}));
  EXPECT_EQ(console_lines(), lines) << "no console line";
}

TEST_F(ExportProgress, SuccessNamesTheTargetAndTheFolder) {
  zem::Sender<ExportResult> sender = start();
  // No thread is needed: the channel holds the result until the poll takes it.
  ASSERT_TRUE(sender.send(fs::path("/home/me/ZemBuilds/Fixture")));
  poll_export(state_);
  EXPECT_FALSE(state_.running_export);
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Exported for Linux to /home/me/ZemBuilds/Fixture");
  EXPECT_EQ(state_.last_export,
            std::optional<ExportOutcome>(ExportDone{fs::path("/home/me/ZemBuilds/Fixture"), linux_target()}));
}

TEST_F(ExportProgress, TheRequestCopiesTheProjectAndLooksThePlayerUp) {
  const fs::path out = dir_.path() / "out";
  auto request = find_player_for_export(state_, linux_target(), out);
  ASSERT_TRUE(request) << request.error().to_string();
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(request->editor_folder, program.parent_path());
  // The expected player comes from the same lookup in the test program's own folder, so no path is
  // fixed here.
  EXPECT_EQ(request->player, sec::find_player(linux_target(), program.parent_path()));
  EXPECT_EQ(request->project_root, project_);
  EXPECT_EQ(request->title, "Fixture");
  EXPECT_EQ(request->output_folder, out);
  EXPECT_EQ(request->target, linux_target());
  EXPECT_FALSE(request->key_file);
  EXPECT_EQ(request->protection, sec::ProtectionMode::Standard);

  // Without an open project the call returns an error, not a request with an empty root.
  EditorState none = new_editor_state();
  auto refused = find_player_for_export(none, linux_target(), out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "no project open");
}

}  // namespace
}  // namespace zem_editor
