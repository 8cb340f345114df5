#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zem_base/fs.hpp"
#include "zem_base/testing/inside_cases.hpp"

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
// leads out and ".." are refused, and nothing outside changes.
TEST_F(TempDir, WritesKeepToTheInsideRule) {
  const zem::testing::InsideLayout layout(dir);
  const auto& project = layout.project();
  // Each folder case stands at its key: "out", "in_link", ...
  for (const auto& c : zem::testing::inside_cases())
    if (c.spot == zem::testing::InsideSpot::Folder) layout.make(c, c.key, "");
  const auto outside_before = layout.outside_entries();
  // Absolute links that wind back inside or lead to a relative link, one
  // that winds out, and a link to itself.
  stdfs::create_directory_symlink(project / "kept" / ".." / "kept", project / "abs_winding");
  stdfs::create_directory_symlink(project / "in_link", project / "abs_to_rel");
  stdfs::create_directory_symlink(project / "kept" / ".." / ".." / "outside", project / "abs_out_winding");
  stdfs::create_directory_symlink("loop", project / "loop");
  struct Case {
    const char* folder;
    bool ok;
    const char* lands;  // where the file is, below the project, when ok
  } cases[] = {
      {"", true, "f.txt"},
      {"sub/new", true, "sub/new/f.txt"},
      {"kept", true, "kept/f.txt"},
      {"in_link/deeper", true, "kept/deeper/f.txt"},
      {"abs_in", true, "kept/f.txt"},
      {"self/kept", true, "kept/f.txt"},
      {"abs_winding", true, "kept/f.txt"},
      {"abs_to_rel/deeper", true, "kept/deeper/f.txt"},
      {"out", false, nullptr},
      {"out/dir", false, nullptr},
      {"out_rel", false, nullptr},
      {"out_winding", false, nullptr},
      {"sub/../out", false, nullptr},
      {"kept/../..", false, nullptr},
      {"abs_out_winding", false, nullptr},
      // A link to a folder outside that does not exist yet: making it would
      // make the folder outside.
      {"out_missing", false, nullptr},
      {"out_missing/deeper", false, nullptr},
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
    EXPECT_EQ(layout.outside_entries(), outside_before) << c.folder;
  }
  // The root itself is the caller's folder, made when it is missing.
  ASSERT_TRUE(zem::fs::write_atomic(dir / "fresh" / "root" / "a" / "f.txt", "x",
                                    {.inside = dir / "fresh" / "root", .make_folders = true}));
  EXPECT_FALSE(zem::fs::open_folder_inside(dir / "absent", "a", false));
  EXPECT_FALSE(zem::fs::open_folder_inside(project, "loop", true));
  EXPECT_FALSE(zem::fs::write_atomic(project / "loop" / "f.txt", "x", {.inside = project, .make_folders = true}));

  auto refused = zem::fs::write_atomic(project / "out" / "f.txt", "x", {.inside = project});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "writing " + (project / "out" / "f.txt").string() + ": " +
                                             (project / "out").string() + " leads outside " + project.string() +
                                             " through a link");
}

// A folder of the project swapped again and again with a link that leads
// out (each rename exchange a single step, as another program could do it)
// while the project is opened and written through the folder and through
// links to it: no folder opened is the outside one, and nothing lands
// outside.
TEST_F(TempDir, AFolderSwappedForAnOutsideLinkNeverLeadsOut) {
  const auto project = dir / "project";
  const auto outside = dir / "outside";
  stdfs::create_directories(project / "inside");
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, project / "swap");
  stdfs::create_directory_symlink(project / "inside", project / "abs_in");
  stdfs::create_directory_symlink("inside", project / "in_link");
  // Where an open folder really is, by the system's own account of it.
  auto lies_outside = [&](int fd) {
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n <= 0 || !std::string_view(buf, static_cast<std::size_t>(n)).starts_with(project.string() + "/");
  };

  auto exchange = [&] {
    return ::renameat2(AT_FDCWD, (project / "inside").c_str(), AT_FDCWD, (project / "swap").c_str(), RENAME_EXCHANGE) ==
           0;
  };
  if (!exchange()) GTEST_SKIP() << "this file system can't exchange two names: " << std::strerror(errno);
  ASSERT_TRUE(exchange());
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load())
      if (exchange()) ++swaps;
  });
  // The opens start once the swapping has.
  while (swaps.load() == 0) std::this_thread::yield();
  int opened = 0, opened_outside = 0;
  for (int round = 0; round < 1000; ++round) {
    for (const char* via : {"inside", "abs_in", "in_link", "in_link/deeper"}) {
      auto folder = zem::fs::open_folder_inside(project, via, true);
      if (!folder) continue;
      ++opened;
      if (lies_outside(folder->fd())) ++opened_outside;
    }
    if (round % 4 == 0) (void)zem::fs::write_atomic(project / "abs_in" / "f.txt", "x", {.inside = project});
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(opened, 0);
  EXPECT_EQ(opened_outside, 0) << "of " << opened << " opens";
  std::vector<std::string> landed;
  for (auto& e : stdfs::directory_iterator(outside)) landed.push_back(e.path().filename().string());
  EXPECT_EQ(landed, std::vector<std::string>{});
}

// This module's writers into a project, in every case of the inside rule:
// what leads out is refused, what stays inside lands where the way really
// leads, an entry at the file's name is replaced or left, never written
// through, and nothing outside changes.
TEST_F(TempDir, EveryWriterKeepsToTheInsideRuleInEveryCase) {
  using zem::testing::InsideOutcome;
  const std::string_view text = "written";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  struct Writer {
    const char* name;
    // Whether the file was written; an error fills `error`.
    std::function<bool(const stdfs::path& project, std::string& error)> write;
  } writers[] = {
      {"write_atomic",
       [&](const stdfs::path& project, std::string& error) {
         auto r = zem::fs::write_atomic(project / "folder" / "f.txt", text, {.inside = project, .make_folders = true});
         if (!r) error = r.error().to_string();
         return r.has_value();
       }},
      {"Folder::replace_file",
       [&](const stdfs::path& project, std::string& error) {
         auto folder = zem::fs::open_folder_inside(project, "folder", true);
         if (!folder) {
           error = folder.error().to_string();
           return false;
         }
         auto r = folder->replace_file("f.txt", bytes);
         if (!r) error = std::strerror(r.error().error);
         return r.has_value();
       }},
      {"Folder::create_file",
       [&](const stdfs::path& project, std::string& error) {
         auto folder = zem::fs::open_folder_inside(project, "folder", true);
         if (!folder) {
           error = folder.error().to_string();
           return false;
         }
         auto r = folder->create_file("f.txt", bytes);
         if (!r) error = r.error().to_string();
         return r && *r;
       }},
  };
  for (const Writer& w : writers) {
    for (const auto& c : zem::testing::inside_cases()) {
      SCOPED_TRACE(std::string(w.name) + ", " + std::string(c.what));
      const zem::testing::InsideLayout layout(dir / w.name / c.key);
      layout.make(c, "folder", "f.txt");
      const auto before = layout.outside_entries();
      std::string error;
      const bool written = w.write(layout.project(), error);
      EXPECT_EQ(layout.outside_entries(), before);
      if (c.outcome == InsideOutcome::Refused) {
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.empty());
      } else if (c.outcome == InsideOutcome::Inside) {
        EXPECT_TRUE(written) << error;
        EXPECT_EQ(*zem::fs::read_text(layout.project() / c.lands / "f.txt"), text);
      } else if (written) {
        EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(layout.project() / "folder" / "f.txt")));
        EXPECT_EQ(*zem::fs::read_text(layout.project() / "folder" / "f.txt"), text);
      }
    }
  }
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

// Errors name the place meant: a relative name that starts with "/" lies
// below the root, and a name holding a NUL is refused by name, never cut
// short where the system would read it as ending ("a\0b" is not "a").
TEST_F(TempDir, NamesMeanOnePlace) {
  const auto project = dir / "project";
  stdfs::create_directories(project / "inside");
  stdfs::create_directory_symlink(dir, project / "out");
  ASSERT_TRUE(zem::fs::write_atomic(dir / "r", "not this one"));
  const std::string nul("a\0b", 3);
  const std::string refused = "the name \"a\\0b\" holds a NUL character";
  const std::string_view text = "x";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto folder = zem::fs::open_folder_inside(project, "inside");
  ASSERT_TRUE(folder);
  auto path_of = [](zem::Result<zem::fs::Folder> f) -> zem::Result<stdfs::path> {
    if (!f) return zem::fail(std::move(f.error()));
    return f->path();
  };
  auto done = [](auto r) -> std::string { return r ? std::string() : r.error().to_string(); };
  struct Case {
    const char* what;
    std::function<std::string()> run;  // the error, empty when it succeeds
    std::string error;
  } cases[] = {
      {"absolute name opened below the root",
       [&] {
         auto p = path_of(zem::fs::open_folder_inside(project, "/inside"));
         return p && *p != project / "inside" ? "opened as " + p->string() : done(p);
       },
       ""},
      {"absolute name that is missing", [&] { return done(zem::fs::open_folder_inside(project, "/missing")); },
       "opening folder " + (project / "missing").string() + ": No such file or directory"},
      {"absolute name through an outside link", [&] { return done(zem::fs::check_inside(project, "/out/x")); },
       (project / "out/x").string() + " leads outside " + project.string() + " through a link"},
      {"folder made", [&] { return done(zem::fs::open_folder_inside(project, nul, true)); },
       "creating folder " + (project / "a\\0b").string() + ": " + refused},
      {"root", [&] { return done(zem::fs::open_folder_inside(dir / nul, "x", true)); },
       "creating folder " + (dir / "a\\0b/x").string() + ": " + refused},
      {"checked", [&] { return done(zem::fs::check_inside(project, nul + "/x")); }, refused},
      {"written inside",
       [&] {
         return done(zem::fs::write_atomic(project / nul / "f.txt", "x", {.inside = project, .make_folders = true}));
       },
       "writing " + (project / "a\\0b/f.txt").string() + ": " + refused},
      {"written with its folders",
       [&] { return done(zem::fs::write_atomic(dir / nul / "f.txt", "x", {.make_folders = true})); },
       "writing " + (dir / "a\\0b/f.txt").string() + ": " + refused},
      {"file written", [&] { return done(zem::fs::write_atomic(dir / nul, "x")); },
       "writing " + (dir / "a\\0b").string() + ": " + refused},
      {"file created in a folder", [&] { return done(folder->create_file(nul, bytes)); },
       "writing " + (project / "inside/a\\0b").string() + ": " + refused},
      {"file read", [&] { return done(zem::fs::read_text(dir / std::string("r\0x", 3))); },
       "reading " + (dir / "r\\0x").string() + ": the name \"r\\0x\" holds a NUL character"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.error) << c.what;
  std::string read;
  EXPECT_EQ(zem::fs::read_file_into(dir / std::string("r\0x", 3), read), EINVAL);
  EXPECT_EQ(read, "");
  // Nothing was made under the name cut short.
  for (const auto& where : {dir, project, project / "inside"}) EXPECT_FALSE(stdfs::exists(where / "a")) << where;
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
