#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The new file takes the mode asked for, else the replaced file's mode, else
// 0644; a private file never becomes readable by others through a rewrite.
TEST_F(TempDir, AtomicWriteModes) {
  struct Case {
    const char* name;
    std::optional<unsigned> before;  // mode of an existing file, if any
    std::optional<unsigned> asked;
    unsigned after;
  } cases[] = {
      {"new-default", std::nullopt, std::nullopt, 0644},
      {"new-private", std::nullopt, 0600u, 0600},
      {"keeps-private", 0600u, std::nullopt, 0600},
      {"keeps-executable", 0755u, std::nullopt, 0755},
      {"asked-wins", 0600u, 0640u, 0640},
  };
  for (const auto& c : cases) {
    auto file = dir / c.name;
    if (c.before) {
      ASSERT_TRUE(zem::fs::write_atomic(file, "old"));
      ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
    }
    ASSERT_TRUE(zem::fs::write_atomic(file, "new", {.mode = c.asked})) << c.name;
    EXPECT_EQ(mode_of(file), c.after) << c.name;
  }
}

// A link standing at the target is replaced by the new file; the file it
// pointed to, outside the folder, keeps its contents.
TEST_F(TempDir, AtomicWriteReplacesLinkWithoutFollowing) {
  auto outside = dir / "outside.txt";
  ASSERT_TRUE(zem::fs::write_atomic(outside, "precious"));
  stdfs::create_directory(dir / "project");
  auto target = dir / "project" / "settings.toml";
  stdfs::create_symlink(outside, target);
  ASSERT_TRUE(zem::fs::write_atomic(target, "settings"));
  EXPECT_FALSE(stdfs::is_symlink(target));
  EXPECT_EQ(*zem::fs::read_text(target), "settings");
  EXPECT_EQ(*zem::fs::read_text(outside), "precious");
}

// A rename that fails (a folder stands where the file goes) keeps what was
// there and leaves no temporary beside it.
TEST_F(TempDir, FailedRenameLeavesNoTemporary) {
  auto target = dir / "controls.toml";
  stdfs::create_directories(target / "child");
  auto r = zem::fs::write_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().contexts().back(), "writing " + target.string());
  int count = 0;
  for (auto& e : stdfs::directory_iterator(dir)) {
    EXPECT_FALSE(zem::fs::is_atomic_temporary_name(e.path().filename().string())) << e.path();
    ++count;
  }
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(stdfs::is_directory(target / "child"));
}

// Callers that word failures themselves learn the step and the temporary.
TEST_F(TempDir, ReplaceFileNamesTheStepThatFailed) {
  const std::string_view text = "x";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto missing = zem::fs::replace_file(dir / "missing-folder" / "x.txt", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, zem::fs::ReplaceStep::CreateTemporary);
  EXPECT_EQ(missing.error().error, ENOENT);
  EXPECT_EQ(missing.error().temporary.parent_path(), dir / "missing-folder");
  EXPECT_TRUE(zem::fs::is_atomic_temporary_name(missing.error().temporary.filename().string()));

  stdfs::create_directories(dir / "taken" / "child");
  auto rename = zem::fs::replace_file(dir / "taken", bytes);
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().step, zem::fs::ReplaceStep::Rename);
  EXPECT_FALSE(stdfs::exists(rename.error().temporary));
}

TEST(AtomicTemporaryName, RecognisesOnlyItsOwnShape) {
  struct Case {
    const char* name;
    bool is_temporary;
  } cases[] = {
      {".tmpAb12Z9", true},
      {".tmpAb12Z", false},
      {".tmpAb12Z90", false},
      {"tmpAb12Z9x", false},
      {".tmpAb-2Z9", false},
      {".tmp.b12Z9", false},
      {"zem.project", false},
      {".zem.project.tmpAb12Z9", true},
      {"zem.project.tmpAb12Z9", false},
      {".zem.project.tmpAb12Z", false},
      {".zem.project", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zem::fs::is_atomic_temporary_name(c.name), c.is_temporary) << c.name;
}

// What a crash between creating and renaming left beside a file goes with
// the next write of that file; the temporary of a writer still at work (it
// holds its lock), those of other files and the nameless ones stay.
TEST_F(TempDir, AtomicWriteRemovesTheStaleTemporariesOfItsFile) {
  auto put = [&](const char* name) {
    std::ofstream(dir / name) << "half";
    return dir / name;
  };
  put(".settings.toml.tmpAAAAAA");
  put(".settings.toml.tmpZZZZZ9");
  const auto live = put(".settings.toml.tmpBBBBBB");
  put(".other.toml.tmpCCCCCC");
  put(".tmpDDDDDD");
  put(".settings.toml.tmpEEEEEEE");  // not a temporary's shape
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(zem::fs::write_atomic(dir / "settings.toml", "new"));
  ::close(held);
  std::vector<std::string> names;
  for (auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.toml.tmpCCCCCC", ".settings.toml.tmpBBBBBB",
                                             ".settings.toml.tmpEEEEEEE", ".tmpDDDDDD", "settings.toml"}));
}

// Links standing at a file Zem rewrites are refused, and so is anything
// but a regular file; a pipe never holds the read.
TEST_F(TempDir, ReadRefusingLinks) {
  ASSERT_TRUE(zem::fs::write_atomic(dir / "plain.toml", "x = 1"));
  stdfs::create_symlink(dir / "plain.toml", dir / "linked.toml");
  stdfs::create_directory(dir / "folder.toml");
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int refused, followed;
  } cases[] = {
      {"plain.toml", 0, 0},
      {"linked.toml", zem::fs::kIsLink, 0},
      {"folder.toml", EISDIR, EISDIR},
      {"pipe.toml", zem::fs::kNotRegular, -100},  // never opened with links followed: it would wait
      {"missing.toml", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(zem::fs::read_file_into(dir / c.name, text, 1 << 20, zem::fs::Links::Refuse), c.refused) << c.name;
    if (c.refused == 0) {
      EXPECT_EQ(text, "x = 1");
    }
    if (c.followed != -100) {
      EXPECT_EQ(zem::fs::read_file_into(dir / c.name, text), c.followed) << c.name;
    }
  }
  EXPECT_NE(zem::fs::read_failure_text(zem::fs::kIsLink).find("link"), std::string::npos);
}

// The inside rule: a project's folders are written where they really are.
// Links that stay inside are followed, absolute ones included; a link that
// leads out, ".." and a link that leads nowhere are refused, and nothing
// appears outside.
TEST_F(TempDir, WritesKeepToTheInsideRule) {
  const auto project = dir / "project";
  const auto outside = dir / "outside";
  stdfs::create_directories(project / "inside");
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink("inside", project / "in_link");
  stdfs::create_directory_symlink(project / "inside", project / "abs_in");
  stdfs::create_directory_symlink(outside, project / "out");
  stdfs::create_directory_symlink("../outside", project / "out_rel");
  stdfs::create_directory_symlink("inside/../../outside", project / "out_winding");
  stdfs::create_directory_symlink("in_link/..", project / "self");
  struct Case {
    const char* folder;
    bool ok;
    const char* lands;  // where the file is, below the project, when ok
  } cases[] = {
      {"", true, "f.txt"},
      {"sub/new", true, "sub/new/f.txt"},
      {"inside", true, "inside/f.txt"},
      {"in_link/deeper", true, "inside/deeper/f.txt"},
      {"abs_in", true, "inside/f.txt"},
      {"self/inside", true, "inside/f.txt"},
      {"out", false, nullptr},
      {"out/deeper", false, nullptr},
      {"out_rel", false, nullptr},
      {"out_winding", false, nullptr},
      {"sub/../out", false, nullptr},
      {"inside/../..", false, nullptr},
  };
  for (const auto& c : cases) {
    const auto file = c.folder[0] ? project / c.folder / "f.txt" : project / "f.txt";
    const std::string text = std::string("from ") + c.folder;
    auto written = zem::fs::write_atomic(file, text, {.inside = project, .make_folders = true});
    EXPECT_EQ(written.has_value(), c.ok) << c.folder << ": " << (written ? "" : written.error().to_string());
    EXPECT_EQ(zem::fs::check_inside(project, c.folder).has_value(), c.ok) << c.folder;
    EXPECT_EQ(zem::fs::open_folder_inside(project, c.folder, true).has_value(), c.ok) << c.folder;
    if (c.ok) {
      EXPECT_EQ(*zem::fs::read_text(project / c.lands), text) << c.folder;
    } else {
      EXPECT_NE(written.error().to_string().find("outside"), std::string::npos) << written.error().to_string();
    }
    EXPECT_TRUE(stdfs::is_empty(outside)) << c.folder;
  }
  // The root itself is the caller's folder, made when it is missing.
  ASSERT_TRUE(zem::fs::write_atomic(dir / "fresh" / "root" / "a" / "f.txt", "x",
                                    {.inside = dir / "fresh" / "root", .make_folders = true}));
  EXPECT_FALSE(zem::fs::open_folder_inside(dir / "absent", "a", false));

  auto refused = zem::fs::write_atomic(project / "out" / "f.txt", "x", {.inside = project});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "writing " + (project / "out" / "f.txt").string() + ": " +
                                             (project / "out").string() + " leads outside " + project.string() +
                                             " through a link");
}

// An open folder creates, reads and replaces by name, never through a link
// standing at that name.
TEST_F(TempDir, OpenFolderNeverFollowsALinkAtAName) {
  const auto project = dir / "project";
  stdfs::create_directories(project / "sprites");
  ASSERT_TRUE(zem::fs::write_atomic(dir / "secret.png", "secret"));
  stdfs::create_symlink(dir / "secret.png", project / "sprites" / "a.png");
  auto folder = zem::fs::open_folder_inside(project, "sprites");
  ASSERT_TRUE(folder) << folder.error().to_string();
  const std::string_view text = "png";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());

  EXPECT_EQ(folder->create_file("a.png", bytes), false) << "a link is an entry that exists";
  std::vector<unsigned char> read;
  EXPECT_EQ(folder->read_file("a.png", read), zem::fs::kIsLink);
  EXPECT_EQ(folder->create_file("b.png", bytes), true);
  EXPECT_EQ(folder->create_file("b.png", bytes), false);
  EXPECT_EQ(folder->read_file("b.png", read), 0);
  EXPECT_EQ(std::string(read.begin(), read.end()), "png");
  EXPECT_FALSE(folder->create_file("../c.png", bytes));
  ASSERT_TRUE(folder->replace_file("a.png", bytes));
  EXPECT_FALSE(stdfs::is_symlink(project / "sprites" / "a.png"));
  EXPECT_EQ(*zem::fs::read_text(dir / "secret.png"), "secret");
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

TEST(CacheDir, PrefersXdgCacheHomeThenHomeAndFailsWithNeither) {
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("XDG_CACHE_HOME", "/tmp/cache", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*zem::fs::cache_dir(), stdfs::path("/tmp/cache/zem"));
  setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ(*zem::fs::cache_dir(), stdfs::path("/home/u/.cache/zem"));
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  auto none = zem::fs::cache_dir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "neither XDG_CACHE_HOME nor HOME is set");
  if (old_xdg) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
