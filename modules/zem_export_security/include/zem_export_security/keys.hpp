// Publisher keys: the Ed25519 key pair that signs a game's seal. The secret
// half lives only in the user's settings folder (or a file the user names)
// and in memory while an export or a key task needs it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_export_security {

using PublicKey = std::array<unsigned char, 32>;

// An Ed25519 signing key (seed and public half). Move-only; the secret bytes
// are overwritten with zeros when the key is destroyed or moved from.
class SigningKey {
public:
  static constexpr std::size_t kSecretSize = 64;

  SigningKey() = default;
  ~SigningKey();
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The key whose 32-byte seed this is.
  static SigningKey from_seed(const unsigned char (&seed)[32]);

  PublicKey public_key() const;
  // The libsodium secret key (seed followed by the public half).
  const unsigned char* secret() const { return secret_.data(); }

private:
  std::array<unsigned char, kSecretSize> secret_{};
};

// A new key from the system's secure random source.
zem::Result<SigningKey> generate_publisher_key();

// The key file's text for a key.
std::string publisher_key_file_text(const SigningKey& key);

// Creates the parent folders and writes a new key file readable by its owner
// only. The file is created with mode 0600 before any byte is written and
// appears under its name only once complete; an existing file is never
// replaced, since that would lose the publisher's identity.
zem::Result<void> create_publisher_key_file(const SigningKey& key, const std::filesystem::path& path);

// Reads a key file's text: "the key file is empty", "not a Zem publisher key
// file" or "the key file is damaged".
zem::Result<SigningKey> parse_publisher_key_file(std::string_view text);

// `keys/publisher.key` in the settings folder, or none without one.
std::optional<std::filesystem::path> publisher_key_path();

// The key of `key_file`, or of the default key file when none is given.
zem::Result<SigningKey> export_publisher_key(const std::optional<std::filesystem::path>& key_file);

// The first 8 bytes of the SHA-256 digest of a public key.
std::array<unsigned char, 8> seal_key_id(const PublicKey& key);

// The key id in hexadecimal, four groups of four digits joined by "-".
std::string publisher_fingerprint(const PublicKey& key);

// Overwrites secret bytes in a way the compiler does not remove.
void wipe(void* data, std::size_t size);

}  // namespace zem_export_security
