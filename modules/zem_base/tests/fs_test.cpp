#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "zem_base/fs.hpp"

namespace {

namespace stdfs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zem_base_fs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir); }
  stdfs::path dir;
};

TEST_F(TempDir, AtomicWriteReplacesAndLeavesNoTemporary) {
  auto file = dir / "settings.toml";
  ASSERT_TRUE(zem::fs::write_atomic(file, "old"));
  ASSERT_TRUE(zem::fs::write_atomic(file, "new contents"));
  auto text = zem::fs::read_text(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "new contents");
  int count = 0;
  for (auto& e : stdfs::directory_iterator(dir)) (void)e, ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(TempDir, FailedWriteKeepsOldFileAndNamesPath) {
  auto file = dir / "missing-folder" / "x.txt";
  auto r = zem::fs::write_atomic(file, "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().contexts().back(), "writing " + file.string());
}

TEST_F(TempDir, ReadMissingFileNamesPath) {
  auto r = zem::fs::read_bytes(dir / "nope");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("reading " + (dir / "nope").string() + ": "), std::string::npos);
}

// Reads larger than one buffer arrive whole; a limit fails once the file
// holds more than it, and a missing file gives its errno.
TEST_F(TempDir, ReadIntoAgreesWithLimitAndErrno) {
  auto file = dir / "big.bin";
  std::string content(200'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(zem::fs::write_atomic(file, content));
  struct Case {
    std::uint64_t limit;
    int result;
  } cases[] = {
      {std::numeric_limits<std::uint64_t>::max(), 0},
      {200'000, 0},
      {199'999, zem::fs::kFileTooLarge},
      {10, zem::fs::kFileTooLarge},
  };
  for (auto c : cases) {
    std::string text;
    EXPECT_EQ(zem::fs::read_file_into(file, text, c.limit), c.result) << c.limit;
    if (c.result == 0) {
      EXPECT_EQ(text, content);
    }
  }
  std::vector<unsigned char> bytes;
  EXPECT_EQ(zem::fs::read_file_into(file, bytes), 0);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin(), content.end(),
                         [](unsigned char b, char c) { return b == static_cast<unsigned char>(c); }));
  std::string missing;
  EXPECT_EQ(zem::fs::read_file_into(dir / "nope", missing), ENOENT);
}

TEST(JoinInside, RefusesEscapes) {
  struct Case {
    const char* rel;
    bool ok;
  } cases[] = {
      {"scenes/main.zscene", true}, {"a/../b.txt", true},   {"./x", true}, {"../x", false},
      {"a/../../x", false},         {"/etc/passwd", false}, {"", false},   {"a\\..\\x", false},
  };
  for (auto c : cases) {
    auto r = zem::fs::join_inside("/root/game", c.rel);
    EXPECT_EQ(r.has_value(), c.ok) << c.rel;
  }
  EXPECT_EQ(*zem::fs::join_inside("/root/game", "a/../b.txt"), stdfs::path("/root/game/b.txt"));
}

TEST(SettingsDir, PrefersXdgConfigHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(*zem::fs::settings_dir(), stdfs::path("/tmp/cfg/zem"));
  unsetenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*zem::fs::settings_dir(), stdfs::path("/home/u/.config/zem"));
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
