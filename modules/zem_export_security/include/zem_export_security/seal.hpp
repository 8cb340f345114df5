// The seal `game.zemseal`: a header, a short manifest, the game pack (in
// mode Encrypted its XChaCha20-Poly1305 encryption) and an Ed25519
// signature over everything before it. All integers little-endian:
//   0 "ZEMSEAL1" | 8 version u16 = 1 | 10 mode | 11 zero | 12 key id (8)
//   | 20 nonce (24) | 44 manifest length M u32 | 48 manifest | 48+M payload
//   length P u64 | 56+M payload | 56+M+P signature (64)
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/protection.hpp"

namespace zem_export_security {

inline constexpr std::string_view kSealMagic = "ZEMSEAL1";
inline constexpr std::string_view kSealFileName = "game.zemseal";
inline constexpr std::uint16_t kSealVersion = 1;
inline constexpr std::size_t kSealHeaderSize = 48;
inline constexpr std::size_t kSealSignatureSize = 64;

using ContentKey = std::array<unsigned char, 32>;

// The manifest text: four lines title=, platform=, zem= and build=. The
// player does not read it; it names the build for a person looking.
struct SealManifest {
  std::string title;
  std::string platform;
  std::string zem;
  std::string build;
  std::string text() const;
};

// Seals a game pack. Mode Signed or Encrypted; Encrypted needs the content key.
zem::Result<std::vector<unsigned char>> write_seal(std::span<const unsigned char> pack, ProtectionMode mode,
                                                   const SigningKey& key, const ContentKey* content_key,
                                                   const SealManifest& manifest);

// Why a seal can't be opened; the message is what the player shows.
class SealError {
public:
  enum class Kind : std::uint8_t {
    Missing,
    NotSealed,
    UnsupportedVersion,
    WrongMode,
    WrongPublisher,
    BadSignature,
    Damaged,
    CannotDecrypt,
  };

  constexpr SealError(Kind kind) : kind_(kind) {}
  static constexpr SealError unsupported_version(std::uint16_t v) {
    SealError e(Kind::UnsupportedVersion);
    e.fields_ = v;
    return e;
  }
  static constexpr SealError wrong_mode(ProtectionMode expected, ProtectionMode found) {
    SealError e(Kind::WrongMode);
    e.fields_ = static_cast<std::uint16_t>(static_cast<unsigned>(expected) | static_cast<unsigned>(found) << 8);
    return e;
  }

  Kind kind() const { return kind_; }
  // The fields of UnsupportedVersion and WrongMode.
  std::uint16_t version() const { return fields_; }
  ProtectionMode expected() const { return static_cast<ProtectionMode>(fields_ & 0xFF); }
  ProtectionMode found() const { return static_cast<ProtectionMode>(fields_ >> 8); }

  std::string message() const;
  // The variant and its fields: "WrongMode { expected: Encrypted, found: Signed }".
  std::string debug() const;
  zem::Error to_error() const { return zem::Error(message()); }

  friend bool operator==(const SealError&, const SealError&) = default;

private:
  Kind kind_;
  std::uint16_t fields_ = 0;  // the version, or the expected and found modes
};

// Checks a seal against a trust slot and gives the game pack bytes. The
// checks run in a fixed order and nothing is trusted before its check.
zem::Expected<std::vector<unsigned char>, SealError> open_seal(std::span<const unsigned char> file, ProtectionMode mode,
                                                               const PublicKey& publisher,
                                                               const std::optional<ContentKey>& content_key);

// Decrypts a payload on a copy of the key that is wiped before returning.
zem::Expected<std::vector<unsigned char>, SealError> decrypt_seal_payload(const ContentKey& key,
                                                                          std::span<const unsigned char, 24> nonce,
                                                                          std::span<const unsigned char> ciphertext,
                                                                          std::span<const unsigned char> associated);

// Whether 32 bytes decode to a point of the Ed25519 curve (RFC 8032 5.1.3).
bool ed25519_point_decodes(const PublicKey& key);

}  // namespace zem_export_security
