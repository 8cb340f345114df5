/*
 * Checks the frame clock and the console list on their own, without running an App. The clock is
 * tested with a table of inputs, each applied once to a Time that has already run. The console
 * tests push lines directly and compare the stored lines and counters with what reached the
 * captured log.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"

namespace zem_core {
namespace {

struct TimeCase {
  const char* name;
  float dt;
  float scale;
  bool paused;
  // From here on the expected results; the fields before are the inputs.
  float raw_delta;
  float delta;
};

class TimeAdvance : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeAdvance, ClampsScalesAndCounts) {
  const TimeCase& c = GetParam();
  Time time;
  // A nonzero start shows that elapsed and frame_count are added to, not overwritten.
  time.elapsed = 10.0;
  time.frame_count = 4;
  time.time_scale = c.scale;
  advance_time(time, c.dt, c.paused);
  EXPECT_FLOAT_EQ(time.raw_delta, c.raw_delta);
  EXPECT_FLOAT_EQ(time.delta, c.delta);
  EXPECT_DOUBLE_EQ(time.elapsed, 10.0 + double(c.delta));
  EXPECT_EQ(time.frame_count, 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeAdvance,
                         testing::Values(TimeCase{"negative", -0.1f, 1, false, 0, 0},
                                         TimeCase{"clamped_and_scaled", 1.0f, 2, false, 0.25f, 0.5f},
                                         TimeCase{"scaled", 0.1f, 2, false, 0.1f, 0.2f},
                                         TimeCase{"scale_zero", 0.1f, 0, false, 0.1f, 0},
                                         TimeCase{"paused", 0.2f, 1, true, 0.2f, 0},
                                         TimeCase{"paused_clamped", 3.0f, 2, true, 0.25f, 0},
                                         TimeCase{"nan", std::numeric_limits<float>::quiet_NaN(), 1, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, KeepsNewestThousandAndCountsEverything) {
  Console console;
  for (int i = 1; i <= 1001; ++i) console_push(console, i == 1 ? 2 : 0, "test", std::to_string(i));
  ASSERT_EQ(console.lines.size(), 1000u);
  EXPECT_EQ(console.lines.front().text, "2");
  EXPECT_EQ(console.lines.back().text, "1001");
  EXPECT_EQ(console.pushed, 1001u);
  EXPECT_EQ(console.errors, 1u);  // the dropped first line still counts
}

TEST(Console, OddLevelIsStoredAndLoggedAsError) {
  zem_core_test::LogCapture log;
  Console console;
  console_push(console, 7, "audio", "two\nlines");
  console_push(console, 1, "editor", "careful");
  console_push(console, 0, "diagram", "hello");
  ASSERT_EQ(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[0].level, 7);
  EXPECT_EQ(console.lines[0].text, "two\nlines");
  // Level 7 counts as an error while the warning does not.
  EXPECT_EQ(console.errors, 1u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"error|[audio] two\nlines", "warning|[editor] careful", "info|[diagram] hello"}));
}

TEST(Console, LinesAreKeptWithLoggingOff) {
  zem_core_test::LogCapture log;
  auto logger = zem::log::target("zem_core");
  logger->set_level(spdlog::level::off);
  Console console;
  console_push(console, 2, "debug", "quiet");
  // The log level gates only the mirrored output; storing and counting do not depend on it.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.pushed, 1u);
  EXPECT_EQ(console.errors, 1u);
}

}  // namespace
}  // namespace zem_core
