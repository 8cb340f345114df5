// A protected copy of zem-player: its trust slot filled by the export, the
// sample game sealed beside it, run without any display. Any change to the
// sealed file or another publisher's key id keeps the game from starting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../support/run_player.hpp"
#include "zem_base/fs.hpp"
#include "zem_export_security/seal.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_resource/pack.hpp"
#include "zem_resource/resources.hpp"

namespace zem_player {
namespace {

namespace stdfs = std::filesystem;
namespace zx = zem_export_security;
using testing::RunResult;
using testing::TempFolder;

// Passed to run_program on every run, so the no-display outcomes below don't depend on the desktop
// the tests are started from.
const std::vector<std::string> kNoDisplay{"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
// The relative o.png is looked for in the test's own folder, and 64x32 comes back in the image
// checks, so change these values together.
const std::vector<std::string> kShot{"--screenshot", "o.png", "--frames", "3", "--size", "64x32"};

// One signing key serves both sides: its public half fills the player's slot and the key itself
// signs the seal. A refusal in a test therefore comes from the bytes that test changed. Each test
// has its own folder, but calls within one test reuse the same two file names, so a later call
// replaces the earlier pair.
class SealedGame : public ::testing::Test {
protected:
  // A copy of the player filled for `mode`, with `seal` beside it.
  stdfs::path protected_player(zx::ProtectionMode mode, const std::vector<unsigned char>& seal) {
    auto program = zem::fs::read_bytes(ZEM_PLAYER);
    EXPECT_TRUE(program);
    std::optional<zx::ContentKey> content;
    // The slot gets a content key only in Encrypted mode. seal() makes the same choice with a null
    // pointer, and the two must stay in step.
    if (mode == zx::ProtectionMode::Encrypted) content = kContentKey;
    auto filled = zx::fill_trust_slots(*program, mode, key.public_key(), content);
    EXPECT_TRUE(filled) << filled.error().to_string();
    // The bytes are changed in place, and exactly one slot must have been found in them before
    // they are written out as the new player.
    EXPECT_EQ(*filled, 1u);
    const stdfs::path exe = dir.path() / "zem-player";
    EXPECT_TRUE(zem::fs::write_atomic(exe, std::span<const unsigned char>(*program)));
    ::chmod(exe.c_str(), 0755);
    EXPECT_TRUE(zem::fs::write_atomic(dir.path() / "game.zemseal", std::span<const unsigned char>(seal)));
    return exe;
  }
  std::vector<unsigned char> seal(zx::ProtectionMode mode) {
    auto pack = zem_resource::write_game_pack(stdfs::path(ZEM_SOURCE_DIR) / "examples/sample-game", {});
    EXPECT_TRUE(pack) << pack.error().to_string();
    const zx::ContentKey* content = mode == zx::ProtectionMode::Encrypted ? &kContentKey : nullptr;
    auto sealed = zx::write_seal(*pack, mode, key, content, {"Sample Game", "linux", "0.1.5", "0000000000000000"});
    EXPECT_TRUE(sealed) << sealed.error().to_string();
    return *sealed;
  }
  RunResult run(const stdfs::path& exe, const std::vector<std::string>& args) {
    return testing::run_program(exe.string(), args, dir.path(), kNoDisplay);
  }
  // Matches only where a line begins: "b\n" is found in "a\nb\n" but not in "ab\n". The end of the
  // line is checked only if the caller includes the "\n".
  static bool has_line(const std::string& text, const std::string& line) {
    return text.starts_with(line) || text.find("\n" + line) != std::string::npos;
  }

  // A fixed seed gives the same key pair on every run.
  static constexpr unsigned char kSeed[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  static constexpr zx::ContentKey kContentKey{9,  9,  9,  9,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  zx::SigningKey key = zx::SigningKey::from_seed(kSeed);
  TempFolder dir;
};

TEST_F(SealedGame, SignedAndEncryptedGamesRunFromTheirSeal) {
  for (auto mode : {zx::ProtectionMode::Signed, zx::ProtectionMode::Encrypted}) {
    const auto exe = protected_player(mode, seal(mode));
    const RunResult protection = run(exe, {"--protection"});
    EXPECT_EQ(protection.out, mode == zx::ProtectionMode::Signed ? "signed\n" : "encrypted\n");
    // A folder argument is ignored: the protected player only runs its seal.
    std::vector<std::string> args{"/no/such/game"};
    args.insert(args.end(), kShot.begin(), kShot.end());
    const RunResult r = run(exe, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "screenshot written to o.png\n");
    auto png = zem::fs::read_bytes(dir.path() / "o.png");
    ASSERT_TRUE(png);
    auto image = zem_resource::decode_image(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 32u);
    // Both modes share the folder, so a picture left by the first pass could satisfy the second.
    stdfs::remove(dir.path() / "o.png");
    // No display: the window can't open, and nothing is written instead.
    const RunResult window = run(exe, {});
    EXPECT_EQ(window.status, 3);
    // The leading "\n" requires the message to start a line after earlier output. The search stops
    // at the colon because the reason that follows is not fixed here.
    EXPECT_NE(window.err.find("\nThis game can't start: creating event loop: "), std::string::npos) << window.err;
    EXPECT_EQ(window.out, "");
    EXPECT_FALSE(stdfs::exists(dir.path() / "game.png"));
  }
}

TEST_F(SealedGame, AChangedSealOrAnotherPublisherDoesNotStart) {
  const auto good = seal(zx::ProtectionMode::Encrypted);
  // Reads bytes 44 to 47 as a little-endian number: 2C 01 00 00 gives 300, which puts the payload
  // at 56 + 300 = 356. The top byte is widened first because shifting it by 24 as an int could
  // reach the sign bit.
  const std::uint32_t manifest = good[44] | (good[45] << 8) | (good[46] << 16) | (std::uint32_t(good[47]) << 24);
  const std::size_t payload_at = 56 + manifest;

  auto flipped = good;
  // One bit changes and the length stays the same, so the refusal can't come from a size check.
  flipped[payload_at + 10] ^= 0x01;
  auto other_key_id = good;
  // This also alters the sealed bytes, yet the expected message names the publisher and not an
  // invalid signature.
  other_key_id[12] ^= 0xFF;

  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string message;
  } cases[] = {
      {"payload byte flipped", flipped, "the game data's signature is invalid (the files were changed)"},
      {"key id changed", other_key_id, "the game data was signed by a different publisher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto exe = protected_player(zx::ProtectionMode::Encrypted, c.bytes);
    // The same reason is reported in two ways: a screenshot run exits with 1 and the program's
    // name as prefix, a window run with 3 and "This game can't start: ".
    const RunResult shot = run(exe, kShot);
    EXPECT_EQ(shot.status, 1);
    EXPECT_TRUE(has_line(shot.err, "zem-player: " + c.message + "\n")) << shot.err;
    EXPECT_FALSE(stdfs::exists(dir.path() / "o.png"));
    const RunResult window = run(exe, {});
    EXPECT_EQ(window.status, 3);
    EXPECT_TRUE(has_line(window.err, "This game can't start: " + c.message + "\n")) << window.err;
  }

  // Starting from the good seal and then deleting it leaves the missing file as the only
  // difference.
  const auto exe = protected_player(zx::ProtectionMode::Encrypted, good);
  stdfs::remove(dir.path() / "game.zemseal");
  const RunResult missing = run(exe, {});
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(has_line(missing.err, "This game can't start: the game data (game.zemseal) is missing\n")) << missing.err;
}

}  // namespace
}  // namespace zem_player
