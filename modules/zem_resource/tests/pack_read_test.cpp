/*
 * Checks read_game_pack on packs made in two ways: by write_game_pack from a temporary folder, and
 * by hand with pack_of, which can spell out damaged or contradictory bytes. error_of flattens each
 * result to text so that a bad pack can be compared with its exact message. Packs that parse are
 * then moved into parse_project_bytes, so checks on their entries have to come before that call.
 */
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zem_resource/pack.hpp"
#include "zem_resource/project.hpp"

using namespace zem_resource;
using zem_resource::testing::TempDir;

namespace {

struct Entry {
  std::string name;
  std::string data;
};

// The count is written as given and not compared with the entries, so a test can promise more
// records than follow. pack_of(1, {}) yields just the 12-byte header, to which a test appends its
// own broken record.
std::vector<unsigned char> pack_of(std::uint32_t count, const std::vector<Entry>& entries) {
  std::vector<unsigned char> out(kPackMagic.begin(), kPackMagic.end());
  auto u32 = [&](std::uint32_t v) {
    // Lengths are stored low byte first: 11 becomes 11, 0, 0, 0.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  u32(count);
  for (const Entry& e : entries) {
    u32(static_cast<std::uint32_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    u32(static_cast<std::uint32_t>(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

// A successful read gives a text that equals none of the expected messages, so an unexpected
// success shows up as a plain mismatch.
std::string error_of(const std::vector<unsigned char>& bytes) {
  auto r = read_game_pack(bytes);
  return r ? std::string("(read)") : r.error().to_string();
}

}  // namespace

TEST(GamePackReader, ReadsWhatTheWriterWrites) {
  TempDir dir;
  dir.put("game/zem.project", "[project]\ntitle = \"Round trip\"\n");
  dir.put("game/scenes/main.zscene", "{}");
  // The explicit length of 4 keeps the leading zero byte, at which a plain literal would end.
  dir.put("game/data/blob.bin", std::string("\0\1\2\xff", 4));
  dir.put("game/empty.txt", "");
  auto bytes = write_game_pack(dir / "game", {});
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto pack = read_game_pack(*bytes);
  ASSERT_TRUE(pack) << pack.error().to_string();
  EXPECT_EQ(pack->entries.size(), 4u);
  EXPECT_EQ(pack->entries.at("data/blob.bin"), (std::vector<unsigned char>{0, 1, 2, 0xff}));
  EXPECT_TRUE(pack->entries.at("empty.txt").empty());

  auto project = parse_project_bytes(std::move(*pack));
  ASSERT_TRUE(project) << project.error().to_string();
  EXPECT_EQ(project->config.project.title, "Round trip");
  EXPECT_EQ(project->resources.root(), "/game");
  auto scene = project->resources.read_text("scenes/main.zscene");
  ASSERT_TRUE(scene);
  EXPECT_EQ(*scene, "{}");
  // Resources backed by a pack refuse writes, even for a new name.
  EXPECT_FALSE(project->resources.write("x.txt", std::string_view("no")));
}

TEST(GamePackReader, RefusesDamagedPacksWithTheirMessage) {
  std::vector<unsigned char> magic_only(kPackMagic.begin(), kPackMagic.end());
  auto trailing = pack_of(1, {{"a.txt", "x"}});
  trailing.push_back(7);
  auto name_past_end = pack_of(1, {});
  // The name length says 9, but only the two bytes "ab" follow.
  for (char c : std::string("\x09\0\0\0ab", 6)) name_past_end.push_back(static_cast<unsigned char>(c));
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "not a Zem game pack"},
      {"other magic", {'Z', 'E', 'M', 'P', 'A', 'C', 'K', '2', 0, 0, 0, 0}, "not a Zem game pack"},
      {"magic without count", magic_only, "game pack is truncated"},
      {"name runs past the end", name_past_end, "game pack is truncated"},
      {"second entry missing", pack_of(2, {{"a.txt", "x"}}), "game pack is truncated"},
      {"data runs past the end",
       [] {
         // The data length still says 3 after the last byte is dropped, leaving "xy".
         auto b = pack_of(1, {{"a.txt", "xyz"}});
         b.pop_back();
         return b;
       }(),
       "game pack is truncated"},
      {"repeated name", pack_of(2, {{"a/b.txt", "1"}, {"a/b.txt", "2"}}), "game pack lists \"a/b.txt\" twice"},
      {"bad utf-8", pack_of(1, {{"a\xff.txt", "1"}}),
       "game pack has a bad file name: invalid utf-8 sequence from index 1"},
      {"unsafe name shown escaped", pack_of(1, {{"../\"x\"\n", "1"}}),
       "game pack has an unsafe file name: \"../\\\"x\\\"\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;

  auto empty = read_game_pack(pack_of(0, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(parse_project_bytes(std::move(*empty)).error().to_string(), "reading zem.project: not in the game files");
  EXPECT_TRUE(read_game_pack(trailing)) << "bytes after the last entry are ignored";
}

TEST(GamePackReader, NameSafety) {
  // Dots count only as a whole path segment: "x..y" and "..." pass, while "." and ".." fail. Empty
  // segments fail too, as in "a//b", "a/" and "/a".
  for (const char* bad : {"../x", "a/../b", "./a", "a//b", "a/", "/a", "a\\b", "c:x", "", ".", ".."})
    EXPECT_FALSE(is_safe_pack_name(bad)) << bad;
  for (const char* good : {"a/b.c", "models/x..y", "zem.project", "...", "a/.hidden"})
    EXPECT_TRUE(is_safe_pack_name(good)) << good;
  // The name is judged before its data length: an unsafe name wins over truncation.
  std::vector<unsigned char> b = pack_of(1, {});
  // A complete name of length 4, then only two of the four bytes of the data length.
  for (char c : std::string("\x04\0\0\0/etc\x09\0", 10)) b.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(error_of(b), "game pack has an unsafe file name: \"/etc\"");
}

TEST(GamePackReader, HugeEntryCountDoesNotReserveItAll) {
  // The header claims 4294967295 records and one follows. Sizing storage from the count would ask
  // for that much before the shortage is noticed.
  auto b = pack_of(0xFFFFFFFFu, {{"a.txt", "x"}});
  EXPECT_EQ(error_of(b), "game pack is truncated");
}
