/*
 * Drives an App through whole ticks and single stages and checks what ran, what state was left and
 * what was reported. The fixture's systems append their names to one shared list, so run order and
 * skipped systems show in its content; a test that ticks more than once either clears the list or
 * expects the accumulated names. Failures are raised by zem::panic or a plain throw, and their
 * text is then looked for in the Console, the log or the returned SystemPanic.
 */
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"

namespace zem_core {
namespace {

using testing::ElementsAre;
using testing::ThrowsMessage;

// An App whose systems record their names into `ran`.
class AppFixture : public testing::Test {
protected:
  App app;
  std::vector<std::string> ran;

  void add(Stage stage, std::string name, bool play_only = false) {
    // The name is copied into the lambda because the system runs long after add has returned.
    app.add_system(stage, name, play_only, [this, name](App&) { ran.push_back(name); });
  }
  void add_failing(Stage stage, std::string name, bool play_only = false) {
    app.add_system(stage, name, play_only, [this, name](App&) {
      // Recorded before the panic, so a failing system still shows up in ran.
      ran.push_back(name);
      zem::panic("bad {}", name);
    });
  }
  const Console& console() { return *app.world.resource<Console>().get(); }
};

TEST_F(AppFixture, NewAppHoldsFreshTimeAndEmptyConsole) {
  auto time = app.world.resource<Time>();
  EXPECT_EQ(time->elapsed, 0.0);
  EXPECT_EQ(time->frame_count, 0u);
  EXPECT_EQ(time->time_scale, 1.0f);
  EXPECT_TRUE(app.world.resource<Console>()->lines.empty());
  EXPECT_FALSE(app.paused);
  EXPECT_FALSE(app.startup_done);
}

// Registration is shuffled across stages, yet update_a stays ahead of update_b because order
// within a stage is kept. The second tick lacks only startup.
TEST_F(AppFixture, StagesRunInOrderWhateverTheRegistrationOrder) {
  add(Stage::PostUpdate, "post");
  add(Stage::Update, "update_a");
  add(Stage::Last, "last");
  add(Stage::Startup, "startup");
  add(Stage::Update, "update_b");
  add(Stage::First, "first");
  app_tick(app, 0.016f);
  EXPECT_THAT(ran, ElementsAre("startup", "first", "update_a", "update_b", "post", "last"));
  ran.clear();
  app_tick(app, 0.016f);
  EXPECT_THAT(ran, ElementsAre("first", "update_a", "update_b", "post", "last"));
}

TEST_F(AppFixture, StartupRunsAgainAfterOwnerClearsTheFlag) {
  add(Stage::Startup, "startup");
  app_tick(app, 0);
  app_tick(app, 0);
  app.startup_done = false;
  app_tick(app, 0);
  // Three ticks give two runs: the first, and the third after the flag was cleared.
  EXPECT_THAT(ran, ElementsAre("startup", "startup"));
}

TEST_F(AppFixture, PausedSkipsPlayOnlySystemsAndFreezesTime) {
  add(Stage::Update, "always");
  add(Stage::Update, "play", true);
  app.paused = true;
  app_tick(app, 0.1f);
  EXPECT_THAT(ran, ElementsAre("always"));
  auto time = app.world.resource<Time>();
  EXPECT_EQ(time->delta, 0.0f);
  // The raw frame time and the frame count still advance under pause; only delta and elapsed stand
  // still.
  EXPECT_FLOAT_EQ(time->raw_delta, 0.1f);
  EXPECT_EQ(time->elapsed, 0.0);
  EXPECT_EQ(time->frame_count, 1u);
}

// The pause set in First does not stop the play-only system in Update of the same frame, since
// app_tick reads the flag once at its start. Elapsed has also taken the full 0.1 by then.
TEST_F(AppFixture, PauseChangedDuringTickTakesEffectNextTick) {
  app.add_system(Stage::First, "pauser", false, [](App& a) { a.paused = true; });
  add(Stage::Update, "play", true);
  app_tick(app, 0.1f);
  EXPECT_THAT(ran, ElementsAre("play"));
  EXPECT_FLOAT_EQ(float(app.world.resource<Time>()->elapsed), 0.1f);
  app_tick(app, 0.1f);
  EXPECT_THAT(ran, ElementsAre("play"));
}

TEST_F(AppFixture, FailingSystemPausesSkipsRestOfFrameAndIsReported) {
  zem_core_test::LogCapture log;
  add(Stage::Update, "mover", true);
  add_failing(Stage::Update, "boom", true);
  add(Stage::Update, "after", false);
  add(Stage::PostUpdate, "post");
  app_tick(app, 0.016f);
  // after is not play-only, but it is registered behind boom in the same stage, so the failure
  // skips it along with PostUpdate.
  EXPECT_THAT(ran, ElementsAre("mover", "boom"));
  EXPECT_TRUE(app.paused);
  const Console& c = console();
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].text, "system `boom` panicked in Update: bad boom\ndisabled backtrace");
  EXPECT_EQ(c.lines[0].source, "debug");
  EXPECT_EQ(c.lines[0].level, 2);
  EXPECT_EQ(c.errors, 1u);
  EXPECT_THAT(log.lines(),
              testing::Contains("error|[debug] system `boom` panicked in Update: bad boom\ndisabled backtrace"));

  ran.clear();
  app_tick(app, 0.016f);
  // The app is now paused, so mover and boom are passed over as play-only and the frame reaches
  // its end.
  EXPECT_THAT(ran, ElementsAre("after", "post"));
}

TEST_F(AppFixture, FailingStartupIsNotRetriedAndEndsTheFrame) {
  add_failing(Stage::Startup, "setup");
  add(Stage::First, "first");
  app_tick(app, 0);
  EXPECT_THAT(ran, ElementsAre("setup"));
  EXPECT_TRUE(app.paused);
  EXPECT_EQ(console().lines.back().text, "system `setup` panicked in Startup: bad setup\ndisabled backtrace");
  ran.clear();
  app_tick(app, 0);
  // startup_done was set before the failing run, so this tick goes straight to First, which runs
  // although the app is paused.
  EXPECT_THAT(ran, ElementsAre("first"));
}

TEST_F(AppFixture, AnyFailureIsCaughtWithItsText) {
  app.add_system(Stage::Update, "std", false, [](App&) { throw std::out_of_range("index 9 of 3"); });
  app_tick(app, 0);
  // Placed in First so that it fails ahead of the std system, which is still registered in Update;
  // the second tick therefore adds one line, not two.
  app.add_system(Stage::First, "odd", false, [](App&) { throw 42; });
  app_tick(app, 0);
  const Console& c = console();
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].text, "system `std` panicked in Update: index 9 of 3\ndisabled backtrace");
  EXPECT_EQ(c.lines[1].text, "system `odd` panicked in First: non-string panic payload\ndisabled backtrace");
}

TEST_F(AppFixture, AccessHeldByFailingSystemIsReleased) {
  app.add_system(Stage::Update, "holder", false, [](App& a) {
    auto time = a.world.resource_mut<Time>();
    auto again = a.world.resource<Time>();  // conflict: panics while holding
  });
  app_tick(app, 0);
  // Unwinding out of the system destroys the write guard before the catch, so no access is left
  // counted.
  EXPECT_EQ(app.world.resource_cell<Time>()->access().count(), 0);
  EXPECT_THAT(console().lines[0].text, testing::HasSubstr("zem_core::Time is already held for writing"));
}

TEST_F(AppFixture, RunStageReturnsTheFailureWithoutReporting) {
  add_failing(Stage::Last, "bad_last");
  // Nothing is registered for Update, so the stage has no schedule entry and counts as success.
  EXPECT_FALSE(app.run_stage(Stage::Update, true));
  auto failure = app.run_stage(Stage::Last, true);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->system, "bad_last");
  EXPECT_EQ(failure->stage, Stage::Last);
  EXPECT_EQ(failure->message, "bad bad_last");
  EXPECT_EQ(failure->call_stack, "disabled backtrace");
  EXPECT_FALSE(app.paused);
}

TEST_F(AppFixture, RegisteringASystemFromInsideASystemIsRefused) {
  app.add_system(Stage::Update, "registrar", false,
                 [](App& a) { a.add_system(Stage::Update, "late", false, [](App&) {}); });
  app_tick(app, 0);
  // The refusal is itself a panic, caught like any other system failure, hence the pause.
  EXPECT_TRUE(app.paused);
  // Update is the only stage in the schedule, so it sits at index 0 and holds just the registrar.
  EXPECT_EQ(app.schedule()[0].systems.size(), 1u);
}

TEST_F(AppFixture, AddModuleChecksRequirementsAndInstallsOnce) {
  int builds = 0;
  auto build = [&](App&) { ++builds; };
  EXPECT_THAT(
      [&] {
        app.add_module("gamesys", {"scene", "input"}, build);
      },
      ThrowsMessage<zem::Panic>("module `gamesys` requires module `scene` to be added first"));
  // With scene installed the first requirement passes, and the next attempt names input instead.
  app.add_module("scene", {}, build);
  EXPECT_THAT(
      [&] {
        app.add_module("gamesys", {"scene", "input"}, build);
      },
      ThrowsMessage<zem::Panic>("module `gamesys` requires module `input` to be added first"));
  // An installed module returns before its requirements are tested, so the unmet one raises no
  // panic and build is not called.
  app.add_module("scene", {"never_installed"}, build);
  app.add_module("input", {"scene"}, build);
  app.add_module("gamesys", {"scene", "input"}, build);
  // One build each for scene, input and gamesys; the two refused attempts and the repeated scene
  // add none.
  EXPECT_EQ(builds, 3);
  EXPECT_THAT(app.modules(), ElementsAre("scene", "input", "gamesys"));
}

TEST_F(AppFixture, AddModuleLogsAtDebug) {
  zem_core_test::LogCapture log;
  app.add_module("resource", {}, [](App&) {});
  EXPECT_THAT(log.lines(), ElementsAre("debug|module + resource"));
}

TEST(StageNames, AreTheDisplayNames) {
  EXPECT_EQ(stage_name(Stage::Startup), "Startup");
  EXPECT_EQ(stage_name(Stage::PreUpdate), "PreUpdate");
  EXPECT_EQ(stage_name(Stage::PostUpdate), "PostUpdate");
  EXPECT_EQ(stage_name(Stage::Last), "Last");
}

}  // namespace
}  // namespace zem_core
