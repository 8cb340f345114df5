/*
 * Exercises Resources in its two modes, over a folder on disk and over an in-memory GamePack: path
 * cleaning, staying under the root, reading, writing, listing and comparison. Disk tests fill a
 * fresh TempDir with put and query a Resources rooted there; pack tests pass the result of pack_of
 * as the second constructor argument. Failures are checked by exact message or by the last context
 * string, so rewording an error in the module breaks tests here.
 */
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zem_base/type_name.hpp"
#include "zem_resource/resources.hpp"

using namespace zem_resource;
using zem_resource::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Folds both outcomes into one string, so a single EXPECT_EQ covers them and a mismatch prints the
// error text.
std::string text_of(const zem::Result<std::vector<unsigned char>>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().to_string();
}

// Names become keys exactly as given, without path cleaning, and a repeated name keeps the data of
// its last entry.
std::shared_ptr<const GamePack> pack_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  auto pack = std::make_shared<GamePack>();
  for (const auto& [name, data] : entries) pack->entries[name] = std::vector<unsigned char>(data.begin(), data.end());
  return pack;
}

}  // namespace

// Evaluated at compile time, so renaming Resources or moving its namespace stops the build here.
static_assert(zem::type_name<Resources>() == "zem_resource::Resources");

TEST(Resources, PathCleaningNamesTheSameFileOnDiskAndInPack) {
  TempDir dir;
  dir.put("scenes/main.zscene", "disk");
  Resources disk(dir.path());
  Resources packed(dir.path(), pack_of({{"scenes/main.zscene", "pack"}}));
  // U+3000 and U+00A0 lie outside ASCII, so trimming has to know Unicode spaces. The last path
  // also fixes the order: the space must go before the leading slash can be seen and removed.
  for (const char* p : {"scenes/main.zscene", "/scenes/main.zscene", "//scenes/main.zscene", "  scenes/main.zscene \t",
                        "\u3000/scenes/main.zscene\u00a0"}) {
    EXPECT_EQ(text_of(disk.read_bytes(p)), "disk") << p;
    EXPECT_EQ(text_of(packed.read_bytes(p)), "pack") << p;
  }
  // Inner "." and doubled "/" collapse on disk; the pack takes names as they are.
  EXPECT_EQ(text_of(disk.read_bytes("./scenes/./main.zscene")), "disk");
  EXPECT_EQ(text_of(disk.read_bytes("scenes//main.zscene")), "disk");
  // The backslash spelling still finds the forward-slash entry in the pack, while on disk the same
  // spelling matches no file.
  EXPECT_EQ(text_of(packed.read_bytes("scenes\\main.zscene")), "pack");
  EXPECT_FALSE(disk.exists("scenes\\main.zscene"));
}

TEST(Resources, PathsNeverLeaveTheProject) {
  TempDir outside, dir;
  outside.put("secret.txt", "secret");
  dir.put("ok.txt", "ok");
  // The first two links lead out of the project and the third stays inside. None of their names
  // contains "..", so a check of the path text alone cannot tell them apart; the links have to be
  // followed.
  fs::create_directory_symlink(outside.path(), dir / "linked");
  fs::create_symlink(outside / "secret.txt", dir / "secret-link.txt");
  fs::create_symlink(dir / "ok.txt", dir / "ok-link.txt");
  Resources res(dir.path());

  // `cleaned` is the path as the error message shows it: " /../x" loses its space and slash and is
  // reported as "../x". "a/.." is refused even though it would only lead back to the root, and
  // "linked/new.txt" covers a target that does not exist yet behind an outside folder.
  struct Case {
    const char* path;
    const char* cleaned;
  } cases[] = {{"../secret.txt", "../secret.txt"},
               {"a/../../secret.txt", "a/../../secret.txt"},
               {" /../x", "../x"},
               {"a/..", "a/.."},
               {"linked/secret.txt", "linked/secret.txt"},
               {"secret-link.txt", "secret-link.txt"},
               {"linked/new.txt", "linked/new.txt"}};
  for (const auto& c : cases) {
    std::string msg = std::string("resource path `") + c.cleaned + "` must stay inside the project";
    auto r = res.read_bytes(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().to_string(), msg);
    auto w = res.write(c.path, std::string_view("x"));
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().to_string(), msg);
    // These two calls carry no error message; a refused path looks the same as a missing file.
    EXPECT_FALSE(res.exists(c.path));
    EXPECT_FALSE(res.modified_secs(c.path));
  }
  // The refused writes must also have left nothing behind: no new file through the folder link,
  // and the linked file's content unchanged.
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(zem_resource::testing::slurp(outside / "secret.txt"), "secret");
  // A link that stays inside is an ordinary file.
  EXPECT_TRUE(res.exists("ok-link.txt"));
  EXPECT_EQ(text_of(res.read_bytes("ok-link.txt")), "ok");
  EXPECT_FALSE(res.exists("."));  // a folder
  EXPECT_FALSE(res.exists("missing.txt"));
  // Neither the folder nor the file exists here: resolve needs no file, and it drops the leading
  // slash and the inner ".".
  auto resolved = res.resolve("/a/./b.txt");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, dir.path() / "a/b.txt");
}

TEST(Resources, PackIsTheOnlySourceAndIsReadOnly) {
  TempDir dir;
  dir.put("on-disk.txt", "disk");
  // In UTF-8 the byte C3 opens a two-byte sequence and 28 cannot continue it, so this entry is
  // readable as bytes but not as text.
  Resources res(dir.path(), pack_of({{"bad.txt", "\xc3\x28"}, {"a.x", "x"}}));
  // The file is present under the root, which shows that a miss in the pack does not fall back to
  // disk.
  auto missing = res.read_bytes("on-disk.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "reading on-disk.txt: not in the game files");
  EXPECT_FALSE(res.exists("on-disk.txt"));
  EXPECT_TRUE(res.exists("/a.x"));
  // The entry exists, but a packed file has no modification time to report.
  EXPECT_FALSE(res.modified_secs("a.x"));
  auto bad = res.read_text("bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().contexts().back(), "bad.txt is not UTF-8 text");
  auto w = res.write("new.txt", std::string_view("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "can't write new.txt: the game's files are read-only");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  // resolve still answers with a path under the root.
  EXPECT_EQ(*res.resolve("a.x"), dir.path() / "a.x");
  EXPECT_FALSE(Resources(dir.path()).pack_entry("a.x").loaded);

  dir.put("bad.txt", "\xc3\x28");
  // The same bytes read from disk give a different message from the pack's, so callers cannot
  // match one text for both modes.
  auto disk_bad = Resources(dir.path()).read_text("bad.txt");
  ASSERT_FALSE(disk_bad);
  EXPECT_EQ(disk_bad.error().to_string(), "reading bad.txt: stream did not contain valid UTF-8");
}

TEST(Resources, WriteCreatesFoldersAndReplacesAtomically) {
  TempDir dir;
  Resources res(dir.path());
  ASSERT_TRUE(res.write("a/b/c.txt", std::string_view("one")));
  ASSERT_TRUE(res.write("a/b/c.txt", std::string_view("two")));
  EXPECT_EQ(*res.read_text("a/b/c.txt"), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1);  // no temporary left

  auto before = res.modified_secs("a/b/c.txt");
  ASSERT_TRUE(before);
  // Setting the time back an hour changes the stamp without the test having to wait for the clock.
  fs::last_write_time(dir / "a/b/c.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_NE(res.modified_secs("a/b/c.txt"), before);

  dir.put("file", "f");
  // "file" is a regular file, so the parent folder that write needs cannot be created.
  auto blocked = res.write("file/inner.txt", std::string_view("x"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().contexts().empty()) << blocked.error().to_string();  // the system's error alone

  // "a" is a folder: opening it as a file has to fail with the path in the context, not give empty
  // bytes.
  auto unreadable = res.read_bytes("a");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().contexts().back(), "reading a");
}

TEST(Resources, FilesWithExtension) {
  TempDir dir;
  // The entries cover the skipping rules: dot names, the folders build and target, and sub, which
  // holds a zem.project of its own and drops out as a whole.
  for (const char* f :
       {"main.zscene", "b/level.zscene", "b/LEVEL.ZSCENE", "b/level.zscene.bak", ".hidden.zscene", ".git/x.zscene",
        "build/x.zscene", "target/x.zscene", "sub/zem.project", "sub/x.zscene", "c/.zscene", "c/d/e.zscene", "readme"})
    dir.put(f, "");
  // Both links point at files that are listed under their real paths, so listing them again would
  // produce duplicates.
  fs::create_directory_symlink(dir / "c", dir / "link");
  fs::create_symlink(dir / "main.zscene", dir / "file-link.zscene");
  Resources res(dir.path());
  // The match is case-sensitive and looks at the last extension only, which leaves out
  // LEVEL.ZSCENE and level.zscene.bak.
  EXPECT_EQ(res.files_with_extension("zscene"),
            (std::vector<std::string>{"b/level.zscene", "c/d/e.zscene", "main.zscene"}));
  // nullopt lifts the extension filter, so even "readme" appears, but the skipping rules still
  // hold. The order is by byte value, capitals before small letters.
  EXPECT_EQ(res.files_with_extension(std::nullopt),
            (std::vector<std::string>{"b/LEVEL.ZSCENE", "b/level.zscene", "b/level.zscene.bak", "c/d/e.zscene",
                                      "main.zscene", "readme"}));

  Resources packed(dir.path(),
                   pack_of({{".hidden.zscene", ""}, {".zscene", ""}, {"a/b.zscene", ""}, {"zem.project", ""}}));
  // Unlike the disk listing, the pack listing keeps ".hidden.zscene". ".zscene" still drops out,
  // being a bare dot name without an extension.
  EXPECT_EQ(packed.files_with_extension("zscene"), (std::vector<std::string>{".hidden.zscene", "a/b.zscene"}));
}

TEST(Resources, StampEqualityAndPaths) {
  auto pack1 = pack_of({{"a", "1"}});
  auto pack2 = pack_of({{"a", "1"}});
  // Roots compare equal despite a doubled or trailing slash.
  EXPECT_TRUE(file_stamp_eq(Resources("/p/game"), Resources("/p//game/")));
  EXPECT_FALSE(file_stamp_eq(Resources("/p/game"), Resources("/p/other")));
  EXPECT_TRUE(file_stamp_eq(Resources("/p", pack1), Resources("/p", pack1)));
  // Packs compare by identity: pack1 and pack2 hold equal entries but are separate objects.
  EXPECT_FALSE(file_stamp_eq(Resources("/p", pack1), Resources("/p", pack2)));
  EXPECT_FALSE(file_stamp_eq(Resources("/p", pack1), Resources("/p")));

  Resources res("/p/game");
  EXPECT_EQ(res.relative_path("/p/game/scenes/a.zscene"), "scenes/a.zscene");
  // The byte FF cannot occur in UTF-8, so it comes back as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(res.relative_path("/p/game/\xff.txt"), "\xef\xbf\xbd.txt");
  // "/p/gamex" shares its first characters with the root but is a sibling folder, so the prefix
  // must end at a path separator.
  EXPECT_FALSE(res.relative_path("/p/gamex/a"));
}

TEST(Resources, UndecodableImageNamesThePath) {
  TempDir dir;
  dir.put("img/not.png", "definitely not an image");
  auto r = Resources(dir.path()).read_image("img/not.png");
  ASSERT_FALSE(r);
  // The last context names the step that failed: decoding for a file that was read, reading for
  // one that is missing.
  EXPECT_EQ(r.error().contexts().back(), "decoding image img/not.png");
  auto missing = Resources(dir.path()).read_image("img/none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().contexts().back(), "reading img/none.png");
}
