/*
 * Writes seals around a small pack with write_seal and reads them back with open_seal, checking
 * the byte layout, the order of the checks and the error that each kind of damage gives. A seal is
 * a 48-byte head, the manifest, an 8-byte payload length, the payload and a 64-byte signature.
 * make supplies a valid seal together with its keys, and tests alter copies of it; bare supplies a
 * minimal file for cases refused early. Some results are also checked against libsodium directly,
 * so a mistake shared by writer and reader would still show.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <sodium.h>

#include "zem_export_security/seal.hpp"

using namespace zem_export_security;
using K = SealError::Kind;

namespace {

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Keeps the inputs next to the seal made from them, so a test can alter a copy of the seal and
// still have the matching keys and the original pack to compare with.
struct Sealed {
  SigningKey key;
  ContentKey content{};
  std::vector<unsigned char> pack = bytes_of("ZEMPACK1 pretend pack bytes");
  std::vector<unsigned char> seal;
};

Sealed make(ProtectionMode mode) {
  Sealed s;
  s.key = std::move(*generate_publisher_key());
  randombytes_buf(s.content.data(), s.content.size());
  SealManifest m{"My Game", "linux", "0.1.5", "0123456789abcdef"};
  // The content key is passed in both modes, but a Signed seal does not depend on it: the layout
  // test opens one with no content key.
  s.seal = *write_seal(s.pack, mode, s.key, &s.content, m);
  return s;
}

// A 120-byte file with the given version and mode and nothing else right.
std::vector<unsigned char> bare(std::uint16_t version, std::uint8_t mode) {
  // 120 is the smallest size a seal can have: 48 bytes of head, an empty manifest, 8 bytes of
  // payload length, an empty payload and 64 bytes of signature. The zeros therefore read as two
  // lengths of 0 that fit the file exactly.
  std::vector<unsigned char> b(120, 0);
  std::memcpy(b.data(), "ZEMSEAL1", 8);
  // Low byte first, so version 2 is stored as 2, 0.
  b[8] = static_cast<unsigned char>(version);
  b[9] = static_cast<unsigned char>(version >> 8);
  b[10] = mode;
  return b;
}

}  // namespace

TEST(Seal, LayoutOfASignedSeal) {
  Sealed s = make(ProtectionMode::Signed);
  const std::string manifest = "title=My Game\nplatform=linux\nzem=0.1.5\nbuild=0123456789abcdef\n";
  // Here 48 + 62 + 8 + 27 + 64 = 209 bytes. In Signed mode the payload is the pack itself, with
  // nothing added.
  ASSERT_EQ(s.seal.size(), 48 + manifest.size() + 8 + s.pack.size() + 64);
  EXPECT_EQ(std::string(s.seal.begin(), s.seal.begin() + 8), "ZEMSEAL1");
  EXPECT_EQ(s.seal[8], 1);
  EXPECT_EQ(s.seal[9], 0);
  EXPECT_EQ(s.seal[10], 1);
  auto id = seal_key_id(s.key.public_key());
  EXPECT_TRUE(std::equal(id.begin(), id.end(), s.seal.begin() + 12));
  // These 24 bytes are the nonce, which stays zero when nothing is encrypted.
  EXPECT_TRUE(std::all_of(s.seal.begin() + 20, s.seal.begin() + 44, [](unsigned char c) { return c == 0; }));
  // Lengths are stored low byte first. The manifest (62) and the pack (27) are both below 256, so
  // comparing the first byte is enough; a longer test pack would break the check further down.
  EXPECT_EQ(s.seal[44], manifest.size());
  EXPECT_EQ(std::string(s.seal.begin() + 48, s.seal.begin() + 48 + static_cast<long>(manifest.size())), manifest);
  EXPECT_EQ(s.seal[48 + manifest.size()], s.pack.size());
  // The signature covers everything before it, checked by libsodium directly.
  const std::size_t signed_len = s.seal.size() - 64;
  auto pk = s.key.public_key();
  EXPECT_EQ(crypto_sign_verify_detached(s.seal.data() + signed_len, s.seal.data(), signed_len, pk.data()), 0);

  auto opened = open_seal(s.seal, ProtectionMode::Signed, pk, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, s.pack);
}

TEST(Seal, EncryptedSealHidesThePackAndOpensWithTheContentKey) {
  Sealed s = make(ProtectionMode::Encrypted);
  auto pk = s.key.public_key();
  EXPECT_EQ(s.seal[10], 2);
  EXPECT_FALSE(std::all_of(s.seal.begin() + 20, s.seal.begin() + 44, [](unsigned char c) { return c == 0; }));
  const std::string text(s.seal.begin(), s.seal.end());
  EXPECT_EQ(text.find("pretend pack bytes"), std::string::npos);
  auto opened = open_seal(s.seal, ProtectionMode::Encrypted, pk, s.content);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, s.pack);

  ContentKey wrong = s.content;
  // The file itself is unchanged and its signature still holds, so the refusal has to come from
  // decryption. A missing key gives the same error as a wrong one.
  wrong[0] ^= 1;
  EXPECT_EQ(open_seal(s.seal, ProtectionMode::Encrypted, pk, wrong).error(), SealError(K::CannotDecrypt));
  EXPECT_EQ(open_seal(s.seal, ProtectionMode::Encrypted, pk, std::nullopt).error(), SealError(K::CannotDecrypt));
  // Two seals of one pack differ in nonce and ciphertext.
  SealManifest m{"My Game", "linux", "0.1.5", "0123456789abcdef"};
  auto again = write_seal(s.pack, ProtectionMode::Encrypted, s.key, &s.content, m);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, s.seal);
}

// Each case is built so that the expected error shows which check ran first. The magic is tested
// before the size, the size before the version, and the mode before the key id, since bare leaves
// the key id zero and still yields Damaged rather than WrongPublisher.
TEST(Seal, ChecksInTheirOrder) {
  Sealed s = make(ProtectionMode::Signed);
  const auto pk = s.key.public_key();
  // Both the longer and the shorter file would fail the signature as well. Damaged shows that the
  // exact size is compared before that.
  auto appended = s.seal;
  appended.push_back(0);
  const decltype(s.seal) shortened(s.seal.begin(), s.seal.end() - 1);
  auto huge_payload = s.seal;
  const std::size_t m = huge_payload[44];
  // A sum of offsets and this length would wrap around in 64 bits and could seem to fit, so the
  // reader must refuse it without relying on such a sum.
  std::fill(huge_payload.begin() + static_cast<long>(48 + m), huge_payload.begin() + static_cast<long>(56 + m), 0xFF);
  auto long_manifest = s.seal;
  // Byte 47 is the top byte of the manifest length, which becomes 0x7F00003E, far past the end of
  // the file.
  long_manifest[47] = 0x7F;
  auto other_magic = s.seal;
  other_magic[7] = '2';
  auto seven = bytes_of("ZEMSEAL");
  // One byte short of the minimum and with an unknown version: Damaged proves that the size check
  // comes before the version check.
  auto magic_119 = bare(2, 1);
  magic_119.pop_back();
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    SealError error;
  } cases[] = {
      {"empty", {}, K::NotSealed},
      {"7 bytes", seven, K::NotSealed},
      {"other magic", other_magic, K::NotSealed},
      {"119 bytes, even with version 2", magic_119, K::Damaged},
      {"version 2", bare(2, 1), SealError::unsupported_version(2)},
      {"mode 0", bare(1, 0), K::Damaged},
      {"mode 3", bare(1, 3), K::Damaged},
      {"manifest past the end", long_manifest, K::Damaged},
      {"one byte appended", appended, K::Damaged},
      {"one byte removed", shortened, K::Damaged},
      {"payload length 2^64 - 1", huge_payload, K::Damaged},
  };
  for (const Case& c : cases) {
    auto r = open_seal(c.file, ProtectionMode::Signed, pk, std::nullopt);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().debug();
  }

  auto wrong_mode = open_seal(s.seal, ProtectionMode::Encrypted, pk, ContentKey{});
  ASSERT_FALSE(wrong_mode);
  EXPECT_EQ(wrong_mode.error().message(), "the game data is Signed but this game requires Signed + Encrypted");
  EXPECT_EQ(wrong_mode.error().debug(), "WrongMode { expected: Encrypted, found: Signed }");
  EXPECT_EQ(SealError::unsupported_version(2).message(),
            "the game data uses protection version 2, which this player doesn't know");

  auto other = generate_publisher_key();
  ASSERT_TRUE(other);
  EXPECT_EQ(open_seal(s.seal, ProtectionMode::Signed, other->public_key(), std::nullopt).error(),
            SealError(K::WrongPublisher));
}

TEST(Seal, EveryChangedByteIsRefused) {
  for (ProtectionMode mode : {ProtectionMode::Signed, ProtectionMode::Encrypted}) {
    Sealed s = make(mode);
    const auto pk = s.key.public_key();
    const std::size_t m = s.seal[44];
    for (std::size_t at = 0; at < s.seal.size(); ++at) {
      auto file = s.seal;
      // Flipping the lowest bit turns mode 1 into 0 and mode 2 into 3, so neither becomes the
      // other valid mode. Bytes of the magic, version, mode, key id and lengths may fail at an
      // earlier check, hence the narrower test for BadSignature below.
      file[at] ^= 0x01;
      auto r = open_seal(file, mode, pk, s.content);
      ASSERT_FALSE(r) << "byte " << at;
      // The reserved byte, the nonce, the manifest, the payload and the
      // signature are covered by the signature alone.
      if (at == 11 || (at >= 20 && at < 44) || (at >= 48 && at < 48 + m) || at >= 56 + m) {
        EXPECT_EQ(r.error(), SealError(K::BadSignature)) << "byte " << at << ": " << r.error().debug();
      }
    }
  }
}

TEST(Seal, StrictVerificationRefusesASmallOrderKey) {
  // The identity point: it decodes, its key id can match, yet no signature
  // made with it may be accepted.
  PublicKey identity{};
  identity[0] = 1;
  EXPECT_TRUE(ed25519_point_decodes(identity));
  auto f = bare(1, 1);
  // The matching key id carries the file past the publisher check, and the zero lengths fit its
  // 120 bytes, so the signature check is what decides. Multiples of the identity are the identity,
  // which takes the message hash out of the verification equation.
  auto id = seal_key_id(identity);
  std::copy(id.begin(), id.end(), f.begin() + 12);
  // An all-zero signature: R is the small-order point 0, S is 0.
  EXPECT_EQ(open_seal(f, ProtectionMode::Signed, identity, std::nullopt).error(), SealError(K::BadSignature));
}

TEST(Seal, KeysThatAreNoPointAreAnotherPublisher) {
  PublicKey too_big;
  too_big.fill(0xFF);
  // The encoding is little-endian and the top bit of the last byte is the sign of x, so 0x7F
  // leaves the 255 bits of y all set.
  too_big[31] = 0x7F;  // y = 2^255 - 1, not below p
  EXPECT_FALSE(ed25519_point_decodes(too_big));
  auto f = bare(1, 1);
  auto id = seal_key_id(too_big);
  // With the key id copied in, WrongPublisher can only come from the key failing to decode, not
  // from differing ids.
  std::copy(id.begin(), id.end(), f.begin() + 12);
  EXPECT_EQ(open_seal(f, ProtectionMode::Signed, too_big, std::nullopt).error(), SealError(K::WrongPublisher));

  // Against libsodium: every valid point decodes, and what does not decode
  // is refused by libsodium as well.
  int refused = 0;
  for (int k = 0; k < 200; ++k) {
    PublicKey p;
    crypto_core_ed25519_random(p.data());
    EXPECT_TRUE(ed25519_point_decodes(p));
    randombytes_buf(p.data(), p.size());
    if (!ed25519_point_decodes(p)) {
      ++refused;
      unsigned char x[32];
      EXPECT_NE(crypto_sign_ed25519_pk_to_curve25519(x, p.data()), 0);
      EXPECT_FALSE(crypto_core_ed25519_is_valid_point(p.data()));
    }
  }
  // About 100 of 200 are expected with a standard deviation near 7, so these bounds lie more than
  // 8 deviations away and chance failures are negligible.
  EXPECT_GT(refused, 40);  // about half of all 32-byte strings are no point
  EXPECT_LT(refused, 160);
}

TEST(Seal, DecryptionOfAShortPayloadFails) {
  ContentKey key{};
  unsigned char nonce[24] = {};
  // The authentication tags of libsodium's Poly1305 ciphers take 16 bytes, so 15 bytes cannot even
  // hold a tag and must give an error rather than an underflowing length.
  std::vector<unsigned char> tiny(15, 0);
  EXPECT_EQ(decrypt_seal_payload(key, std::span<const unsigned char, 24>(nonce), tiny, {}).error(),
            SealError(K::CannotDecrypt));
}
