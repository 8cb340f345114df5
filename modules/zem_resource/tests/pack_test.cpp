/*
 * Checks write_game_pack by filling temporary folders, packing them and taking the bytes apart
 * with read_pack, a parser kept separate from the library's reader so that the two can't share a
 * mistake. pack_ok produces the bytes and names_in reduces them to a sorted list of names, which
 * is what most checks on left-out files compare. Failing exports call write_game_pack directly, to
 * look at the error. One test also puts the parsed pack behind a Resources and compares it with
 * the same files on disk.
 */
#include <sys/stat.h>
#include <cstring>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zem_base/fs.hpp"
#include "zem_resource/pack.hpp"
#include "zem_resource/project.hpp"

using namespace zem_resource;
using zem_resource::testing::slurp;
using zem_resource::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads a pack back as the player will: checks the layout and refuses
// repeated names and names holding "\" or ":".
zem::Result<std::shared_ptr<const GamePack>> read_pack(std::span<const unsigned char> b) {
  // The bounds check comes before the four bytes are touched, so a length field cut off by the end
  // of the data becomes an error.
  auto u32 = [&](std::size_t at) -> zem::Result<std::uint32_t> {
    if (at + 4 > b.size()) return zem::fail("truncated");
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  // Eight bytes of magic and four of count make 12. Having checked that, the count at offset 8 can
  // be dereferenced below without a test.
  if (b.size() < 12 || std::memcmp(b.data(), "ZEMPACK1", 8) != 0) return zem::fail("not a game pack");
  auto pack = std::make_shared<GamePack>();
  std::uint32_t count = *u32(8);
  std::size_t at = 12;
  std::string previous;
  for (std::uint32_t k = 0; k < count; ++k) {
    auto name_len = u32(at);
    // The sum is done in size_t, so a large 32-bit length doesn't wrap on a 64-bit build. For a
    // lone empty "zem.project", at goes from 12 to 27 past the name and to 31 past the data
    // length, which is the size of the pack.
    if (!name_len || at + 4 + *name_len > b.size()) return zem::fail("truncated");
    std::string name(reinterpret_cast<const char*>(b.data()) + at + 4, *name_len);
    at += 4 + *name_len;
    auto data_len = u32(at);
    if (!data_len || at + 4 + *data_len > b.size()) return zem::fail("truncated");
    // Strictly less rejects equal names as well as wrong order, so the map insert below can't
    // silently replace an earlier entry.
    if (k > 0 && !(previous < name)) return zem::fail("names out of order or repeated");
    if (name.find_first_of("\\:") != std::string::npos) return zem::fail("bad name");
    pack->entries[name] = std::vector<unsigned char>(b.begin() + static_cast<long>(at + 4),
                                                     b.begin() + static_cast<long>(at + 4 + *data_len));
    at += 4 + *data_len;
    previous = name;
  }
  // Stricter than read_game_pack, which ignores such bytes: here they would mean that the writer
  // emitted something no record accounts for.
  if (at != b.size()) return zem::fail("bytes after the last record");
  return pack;
}

// A failed read is recorded with EXPECT, since ASSERT can't be used in a function that returns a
// value, and gives an empty list.
std::vector<std::string> names_in(const std::vector<unsigned char>& bytes) {
  auto pack = read_pack(bytes);
  EXPECT_TRUE(pack) << (pack ? "" : pack.error().to_string());
  std::vector<std::string> out;
  if (pack)
    for (const auto& [n, d] : (*pack)->entries) out.push_back(n);
  // Sorted here so that callers don't depend on the iteration order of entries. The order within
  // the bytes is checked by read_pack.
  std::sort(out.begin(), out.end());
  return out;
}

// On failure the test is marked failed and gets an empty vector, which read_pack then refuses as
// "not a game pack".
std::vector<unsigned char> pack_ok(const fs::path& project, std::vector<fs::path> leave_out = {}) {
  auto r = write_game_pack(project, leave_out);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : std::vector<unsigned char>{};
}

}  // namespace

TEST(GamePack, FilesWrittenThroughResourcesReadBackFromThePack) {
  TempDir dir;
  auto project = create_project(dir / "game", "Packed");
  ASSERT_TRUE(project);
  // Moves the config away from its defaults, so the comparison after packing can't pass on default
  // values alone.
  project->config.display.width = 800;
  ASSERT_TRUE(save_project(*project));
  const Resources& res = project->resources;
  std::vector<unsigned char> binary;
  // Every byte value once, to catch any text conversion on the way through.
  for (int k = 0; k < 256; ++k) binary.push_back(static_cast<unsigned char>(k));
  std::string icon = slurp("/usr/share/icons/Adwaita/48x48/places/folder-music.png");
  ASSERT_FALSE(icon.empty()) << "icon theme missing (scripts/install-deps installs adwaita-icon-theme)";
  ASSERT_TRUE(res.write("scenes/main.zscene", std::string_view("{\"entities\": []}")));
  ASSERT_TRUE(res.write("scripts/player.x", std::string_view("fn update() {}\n")));
  ASSERT_TRUE(res.write("data/blob.bin", binary));
  ASSERT_TRUE(res.write("sprites/icon.png", std::string_view(icon)));
  ASSERT_TRUE(res.write("empty.txt", std::string_view("")));
  // The next four files must stay out of the pack. Only dist is passed in leave_out; the hidden
  // folder, export and the nested build folder have to be skipped without being asked for.
  ASSERT_TRUE(res.write("dist/game.pack", std::string_view("old output")));
  ASSERT_TRUE(res.write(".git/HEAD", std::string_view("ref")));
  ASSERT_TRUE(res.write("export/staging.txt", std::string_view("x")));
  ASSERT_TRUE(res.write("assets/build/tmp.txt", std::string_view("x")));

  // A path in leave_out that doesn't exist must not make the export fail.
  auto bytes = pack_ok(dir / "game", {dir / "game/dist", dir / "nonexistent"});
  auto pack = read_pack(bytes);
  ASSERT_TRUE(pack) << pack.error().to_string();
  // Same root as the disk version, but reads are served from the pack.
  Resources packed(dir / "game", *pack);

  std::vector<std::string> expected = {"data/blob.bin",    "empty.txt",        "scenes/main.zscene",
                                       "scripts/player.x", "sprites/icon.png", "zem.project"};
  EXPECT_EQ(packed.files_with_extension(std::nullopt), expected);
  std::vector<std::string> on_disk = res.files_with_extension(std::nullopt);
  // The disk listing still shows dist and export, which the packer drops, so they are removed
  // before comparing. The .git and assets/build files must already be absent from it.
  std::erase_if(on_disk, [](const std::string& p) { return p.starts_with("dist/") || p.starts_with("export/"); });
  EXPECT_EQ(on_disk, expected);
  for (const std::string& p : expected) {
    EXPECT_EQ(packed.read_bytes(p), res.read_bytes(p)) << p;
    EXPECT_TRUE(packed.exists(p));
  }
  EXPECT_EQ(*packed.read_text("scripts/player.x"), "fn update() {}\n");
  auto img_disk = res.read_image("sprites/icon.png"), img_pack = packed.read_image("sprites/icon.png");
  ASSERT_TRUE(img_disk && img_pack);
  EXPECT_EQ(img_disk->pixels, img_pack->pixels);
  auto config = project_config_from_toml(*packed.read_text("zem.project"));
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, project->config);

  for (const std::string& p : expected) {
    auto w = packed.write(p, std::string_view("changed"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), "can't write " + p + ": the game's files are read-only");
  }
  // Both Resources share a root, so this shows that the refused writes didn't reach the disk
  // either.
  EXPECT_EQ(*res.read_text("scripts/player.x"), "fn update() {}\n");
}

TEST(GamePack, LayoutAndOrder) {
  TempDir dir;
  // An empty folder packs to a bare header with count 0; zem.project is not required.
  EXPECT_EQ(pack_ok(dir.path()), (std::vector<unsigned char>{'Z', 'E', 'M', 'P', 'A', 'C', 'K', '1', 0, 0, 0, 0}));
  dir.put("zem.project", "");
  auto only = pack_ok(dir.path());
  // Magic, count 1 and name length 11. The name follows, then four zero bytes for the length of
  // the empty file.
  std::vector<unsigned char> expected{'Z', 'E', 'M', 'P', 'A', 'C', 'K', '1', 1, 0, 0, 0, 11, 0, 0, 0};
  for (char c : std::string("zem.project")) expected.push_back(static_cast<unsigned char>(c));
  for (int k = 0; k < 4; ++k) expected.push_back(0);
  EXPECT_EQ(only, expected);

  dir.put("b.txt", "b");
  dir.put("a/z.txt", "z");
  dir.put("a.txt", "a");
  dir.put("Build/x", "kept: only the exact name is left out");
  dir.put("builds/x", "kept");
  dir.put("deep/target/x", "left out at any depth");
  dir.put("deep/.cache", "hidden");
  EXPECT_EQ(names_in(pack_ok(dir.path())),
            (std::vector<std::string>{"Build/x", "a.txt", "a/z.txt", "b.txt", "builds/x", "zem.project"}));
  auto bytes = pack_ok(dir.path());
  // Records in byte order: "a.txt" before "a/z.txt" ('.' < '/').
  std::string raw(bytes.begin(), bytes.end());
  EXPECT_LT(raw.find("a.txt"), raw.find("a/z.txt"));
  // Byte order puts capitals first: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_LT(raw.find("Build/x"), raw.find("a.txt"));
}

TEST(GamePack, LeftOutFileAndFolder) {
  TempDir dir;
  dir.put("out/game.pack", "x");
  dir.put("out/keep/../other.txt", "x");
  dir.put("notes.txt", "x");
  dir.put("keep.txt", "x");
  // Naming a folder leaves out everything below it; naming a file, as in the next check, leaves
  // its neighbours in.
  EXPECT_EQ(names_in(pack_ok(dir.path(), {dir / "out", dir / "notes.txt"})), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(names_in(pack_ok(dir.path(), {dir / "out/game.pack"})),
            (std::vector<std::string>{"keep.txt", "notes.txt", "out/other.txt"}));
}

// What an interrupted atomic write leaves beside the file it was replacing
// is never packed.
TEST(GamePack, LeftoverTemporariesOfAtomicWritesStayOut) {
  TempDir dir;
  dir.put("zem.project", "[project]\n");
  dir.put(".tmpAb12Z9", "[project]\nhalf");
  dir.put("scenes/.tmp0000zz", "{");
  dir.put("scenes/main.scene", "{}");
  // Ties the invented names to the real pattern: if that changed, this fails instead of the test
  // going on with names no atomic write leaves.
  ASSERT_TRUE(zem::fs::is_atomic_temporary_name(".tmpAb12Z9"));
  EXPECT_EQ(names_in(pack_ok(dir.path())), (std::vector<std::string>{"scenes/main.scene", "zem.project"}));
}

TEST(GamePack, LinksStayInsideTheProject) {
  TempDir outside, dir;
  outside.put("secret.txt", "secret");
  dir.put("assets/tex.png", "png");
  // A link to a folder inside the project is followed, so its file is stored under both paths.
  fs::create_directory_symlink(dir / "assets", dir / "alias");
  EXPECT_EQ(names_in(pack_ok(dir.path())), (std::vector<std::string>{"alias/tex.png", "assets/tex.png"}));

  fs::create_directory_symlink(outside.path(), dir / "escape");
  auto r = write_game_pack(dir.path(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "can't pack " + (dir / "escape").string() + ": it is a link that leads outside the project");
  // Each offending link is removed before the next is made, or the old one could be what fails the
  // export.
  fs::remove(dir / "escape");
  fs::create_symlink(outside / "secret.txt", dir / "secret.txt");
  EXPECT_FALSE(write_game_pack(dir.path(), {}));
  fs::remove(dir / "secret.txt");

  // Following a link to a folder above itself would descend without end: assets/loop/assets/loop
  // and so on.
  fs::create_directory_symlink(dir.path(), dir / "assets/loop");
  auto loop = write_game_pack(dir.path(), {});
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().to_string().find("is a link back to a folder above it"), std::string::npos)
      << loop.error().to_string();
  fs::remove(dir / "assets/loop");

  // The target doesn't exist, and the error names the link, not the target.
  fs::create_symlink(dir / "gone.txt", dir / "dangling.txt");
  auto dangling = write_game_pack(dir.path(), {});
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().contexts().back(), "reading " + (dir / "dangling.txt").string());
}

TEST(GamePack, PipesAreRefusedRatherThanReadForever) {
  TempDir dir;
  dir.put("zem.project", "");
  // Opening a pipe for reading normally blocks until someone writes, so the file type has to be
  // checked before any read.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto r = write_game_pack(dir.path(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "reading " + (dir / "pipe").string() + ": not a regular file");
  auto read = Resources(dir.path()).read_bytes("pipe");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "reading pipe: not a regular file");
}

TEST(GamePack, NamesThePlayerWouldRefuseFailTheExport) {
  TempDir dir;
  // Neither name is valid UTF-8. Replacing the bad byte with U+FFFD (EF BF BD) makes them equal,
  // and a pack can't hold a name twice.
  dir.put("a\xff.txt", "1");
  dir.put("a\xfe.txt", "2");
  auto twice = write_game_pack(dir.path(), {});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().to_string().find("both would be stored as a\xef\xbf\xbd.txt"), std::string::npos)
      << twice.error().to_string();

  TempDir one;
  // Without a second file to collide with, the replaced name is accepted.
  one.put("only\xff.txt", "1");
  EXPECT_EQ(names_in(pack_ok(one.path())), (std::vector<std::string>{"only\xef\xbf\xbd.txt"}));

  for (const char* bad : {"back\\slash.txt", "co:lon.txt"}) {
    // A fresh folder per name, so that the second failure can't come from the first file.
    TempDir d;
    d.put(bad, "x");
    auto r = write_game_pack(d.path(), {});
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().to_string().find("may not hold"), std::string::npos);
  }
}
