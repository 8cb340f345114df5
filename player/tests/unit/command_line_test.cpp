// The player's command line, game lookup and trust slot, without running a
// game.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "player.hpp"
#include "trust_slot.hpp"

namespace zem_player {
namespace {

namespace stdfs = std::filesystem;

// 4294967295 is the largest 32-bit value, so one more must be refused and not wrap to 0. Leading
// zeros stay decimal: "007" is 7.
TEST(Count, AcceptsDigitsWithOneOptionalPlus) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"+7", 7u},
      {"4294967295", 4294967295u},
      {"007", 7u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
      {"++1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  // Comparing optionals keeps a refused text apart from a valid 0.
  for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << "\"" << c.text << "\"";
}

TEST(ScreenshotRequest, ReadsFirstOccurrencesAndRefusesInvalidValues) {
  using Args = std::vector<std::string>;
  {
    const auto r = screenshot_request(Args{"game", "--screenshot", "shot.png", "--frames", "5", "--size", "640x360"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "shot.png");
    EXPECT_EQ(r->frames, 5u);
    EXPECT_EQ(r->width, 640u);
    EXPECT_EQ(r->height, 360u);
  }
  {
    // The path is always the next argument, even an option.
    const auto r = screenshot_request(Args{"game", "--screenshot", "--frames", "10"});
    ASSERT_TRUE(r);
    // The word "--frames" serves twice: as the path after --screenshot, and as the option whose
    // value is 10.
    EXPECT_EQ(r->output, "--frames");
    EXPECT_EQ(r->frames, 10u);
  }
  // An option that ends the list has no value and is no error: the defaults of 30 frames and
  // 1280x720 stay.
  for (const Args& args :
       {Args{"--screenshot"}, Args{"--screenshot", "a.png", "--frames"}, Args{"--screenshot", "a.png", "--size"}}) {
    const auto r = screenshot_request(args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frames, 30u);
    EXPECT_EQ(r->width, 1280u);
    EXPECT_EQ(r->height, 720u);
  }
  EXPECT_EQ(screenshot_request(Args{"--screenshot", "a.png", "--frames", "+7", "--frames", "9"})->frames, 7u);
  EXPECT_EQ(screenshot_request(Args{"--screenshot", "a.png", "--frames", "4294967295"})->frames, 4294967295u);

  // Covers a capital X, a missing side, a third number, a sign and a width beyond 32 bits.
  for (const char* bad : {"abc", "640X360", "640x", "x360", "1x2x3", "-1x5", "99999999999x10"}) {
    const auto r = screenshot_request(Args{"--screenshot", "a.png", "--size", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), fmt::format("--size takes WIDTHxHEIGHT in pixels, as 1280x720, not \"{}\"", bad));
  }
  // An empty value is refused, unlike a missing one, which keeps the default.
  for (const char* bad : {"-1", "4294967296", "99999999999", "ten", ""}) {
    const auto r = screenshot_request(Args{"--screenshot", "a.png", "--frames", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(),
              fmt::format("--frames takes a whole number of frames from 0 to 4294967295, not \"{}\"", bad));
  }
}

class Folders : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a string it can modify.
    std::string pattern = (stdfs::temp_directory_path() / "zem-player-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { stdfs::remove_all(root); }
  stdfs::path folder(const std::string& name) {
    stdfs::create_directories(root / name);
    return root / name;
  }
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // lookup.
  void project_file(const stdfs::path& dir) { std::ofstream(dir / "zem.project") << "[project]\n"; }
  stdfs::path root;
};

TEST_F(Folders, FirstCandidateWithARegularProjectFileWins) {
  const auto empty = folder("empty");
  const auto dir_named_project = folder("dir");
  stdfs::create_directory(dir_named_project / "zem.project");
  const auto broken = folder("broken");
  // A link can be created without its target, so this entry exists but leads to no file.
  stdfs::create_symlink(root / "nowhere", broken / "zem.project");
  const auto linked = folder("linked");
  const auto real = folder("real");
  project_file(real);
  stdfs::create_symlink(real / "zem.project", linked / "zem.project");

  // Both linked and real qualify. Getting linked shows that order decides, that a link to a
  // regular file counts, and that the candidate itself is returned, not the folder its link points
  // into.
  const std::vector<stdfs::path> candidates{empty, dir_named_project, broken, linked, real};
  EXPECT_EQ(first_folder_with_project(candidates), linked);
  const std::vector<stdfs::path> none{empty, dir_named_project, broken};
  EXPECT_EQ(first_folder_with_project(none), std::nullopt);
}

// The folder doesn't exist, yet it comes back as given; a missing project has to be noticed later.
TEST_F(Folders, AGivenFolderIsTakenUnchecked) {
  EXPECT_EQ(find_project_folder(stdfs::path("/no/such/folder")), stdfs::path("/no/such/folder"));
}

// An empty optional is how read_trust_slot reports a player without protection.
TEST(TrustSlot, TheRunningPlayerIsStandard) { EXPECT_EQ(read_trust_slot(), std::nullopt); }

}  // namespace
}  // namespace zem_player
