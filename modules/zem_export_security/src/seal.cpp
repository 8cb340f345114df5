#include "zem_export_security/seal.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

#include "sodium_init.hpp"

namespace zem_export_security {
namespace {

void put_le(std::vector<unsigned char>& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

std::uint64_t get_le(std::span<const unsigned char> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= std::uint64_t(b[at + static_cast<std::size_t>(k)]) << (8 * k);
  return v;
}

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string_view mode_variant(ProtectionMode m) {
  switch (m) {
    case ProtectionMode::Standard:
      return "Standard";
    case ProtectionMode::Signed:
      return "Signed";
    case ProtectionMode::Encrypted:
      return "Encrypted";
  }
  return "Standard";
}

}  // namespace

std::string SealManifest::text() const {
  // One line per field, whatever the title holds.
  return fmt::format("title={}\nplatform={}\nzem={}\nbuild={}\n", one_line(title), one_line(platform), one_line(zem),
                     one_line(build));
}

zem::Result<std::vector<unsigned char>> write_seal(std::span<const unsigned char> pack, ProtectionMode mode,
                                                   const SigningKey& key, const ContentKey* content_key,
                                                   const SealManifest& manifest) {
  if (!detail::sodium_ready()) return zem::fail("the system's random source is not available");
  if (mode == ProtectionMode::Standard) return zem::fail("a Standard export has no seal");
  if (mode == ProtectionMode::Encrypted && !content_key) return zem::fail("an encrypted seal needs a content key");
  const std::string text = manifest.text();
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return zem::fail("the seal manifest is too long");
  const std::uint64_t tag = mode == ProtectionMode::Encrypted ? crypto_aead_xchacha20poly1305_ietf_ABYTES : 0;

  std::vector<unsigned char> out;
  out.reserve(kSealHeaderSize + text.size() + 8 + pack.size() + tag + kSealSignatureSize);
  out.insert(out.end(), kSealMagic.begin(), kSealMagic.end());
  put_le(out, kSealVersion, 2);
  out.push_back(static_cast<unsigned char>(mode));
  out.push_back(0);
  auto id = seal_key_id(key.public_key());
  out.insert(out.end(), id.begin(), id.end());
  unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
  if (mode == ProtectionMode::Encrypted) randombytes_buf(nonce, sizeof nonce);
  out.insert(out.end(), nonce, nonce + sizeof nonce);
  put_le(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
  put_le(out, pack.size() + tag, 8);

  const std::size_t payload_at = out.size();
  if (mode == ProtectionMode::Encrypted) {
    // The header, manifest and payload length are the associated data.
    out.resize(payload_at + pack.size() + tag);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + payload_at, &written, pack.data(), pack.size(), out.data(),
                                               payload_at, nullptr, nonce, content_key->data());
  } else {
    out.insert(out.end(), pack.begin(), pack.end());
  }
  const std::size_t signed_len = out.size();
  out.resize(signed_len + kSealSignatureSize);
  crypto_sign_detached(out.data() + signed_len, nullptr, out.data(), signed_len, key.secret());
  return out;
}

std::string SealError::message() const {
  switch (kind_) {
    case Kind::Missing:
      return fmt::format("the game data ({}) is missing", kSealFileName);
    case Kind::NotSealed:
      return "the game data isn't a signed Zem pack";
    case Kind::UnsupportedVersion:
      return fmt::format("the game data uses protection version {}, which this player doesn't know", version());
    case Kind::WrongMode:
      return fmt::format("the game data is {} but this game requires {}", protection_display_name(found()),
                         protection_display_name(expected()));
    case Kind::WrongPublisher:
      return "the game data was signed by a different publisher";
    case Kind::BadSignature:
      return "the game data's signature is invalid (the files were changed)";
    case Kind::Damaged:
      return "the game data is damaged";
    case Kind::CannotDecrypt:
      return "the game data can't be decrypted";
  }
  return "the game data is damaged";
}

std::string SealError::debug() const {
  switch (kind_) {
    case Kind::Missing:
      return "Missing";
    case Kind::NotSealed:
      return "NotSealed";
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion {{ version: {} }}", version());
    case Kind::WrongMode:
      return fmt::format("WrongMode {{ expected: {}, found: {} }}", mode_variant(expected()), mode_variant(found()));
    case Kind::WrongPublisher:
      return "WrongPublisher";
    case Kind::BadSignature:
      return "BadSignature";
    case Kind::Damaged:
      return "Damaged";
    case Kind::CannotDecrypt:
      return "CannotDecrypt";
  }
  return "Damaged";
}

zem::Expected<std::vector<unsigned char>, SealError> decrypt_seal_payload(const ContentKey& key,
                                                                          std::span<const unsigned char, 24> nonce,
                                                                          std::span<const unsigned char> ciphertext,
                                                                          std::span<const unsigned char> associated) {
  ContentKey copy = key;
  zem::Expected<std::vector<unsigned char>, SealError> result = std::unexpected(SealError::Kind::CannotDecrypt);
  if (detail::sodium_ready() && ciphertext.size() >= crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    std::vector<unsigned char> plain(ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, ciphertext.data(), ciphertext.size(),
                                                   associated.data(), associated.size(), nonce.data(),
                                                   copy.data()) == 0) {
      plain.resize(len);
      result = std::move(plain);
    }
  }
  wipe(copy.data(), copy.size());
  return result;
}

zem::Expected<std::vector<unsigned char>, SealError> open_seal(std::span<const unsigned char> file, ProtectionMode mode,
                                                               const PublicKey& publisher,
                                                               const std::optional<ContentKey>& content_key) {
  using K = SealError::Kind;
  const std::uint64_t len = file.size();
  if (len < 8 || std::memcmp(file.data(), kSealMagic.data(), 8) != 0) return std::unexpected(K::NotSealed);
  if (len < kSealHeaderSize + 8 + kSealSignatureSize) return std::unexpected(K::Damaged);
  const auto version = static_cast<std::uint16_t>(get_le(file, 8, 2));
  if (version != kSealVersion) return std::unexpected(SealError::unsupported_version(version));
  const std::uint8_t file_mode = file[10];
  if (file_mode != 1 && file_mode != 2) return std::unexpected(K::Damaged);
  const std::uint64_t m = get_le(file, 44, 4);
  if (56 + m > len) return std::unexpected(K::Damaged);
  const std::uint64_t p = get_le(file, 48 + m, 8);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (p > kMax - (56 + m) || 56 + m + p > kMax - kSealSignatureSize || 56 + m + p + kSealSignatureSize != len)
    return std::unexpected(K::Damaged);
  const auto found = static_cast<ProtectionMode>(file_mode);
  if (found != mode) return std::unexpected(SealError::wrong_mode(mode, found));
  const auto id = seal_key_id(publisher);
  if (std::memcmp(file.data() + 12, id.data(), id.size()) != 0) return std::unexpected(K::WrongPublisher);
  if (!ed25519_point_decodes(publisher)) return std::unexpected(K::WrongPublisher);
  const std::size_t signed_len = static_cast<std::size_t>(56 + m + p);
  // libsodium verifies in the strict form: canonical S, no small-order key
  // or R, and R compared exactly with the recomputed point.
  if (!detail::sodium_ready() ||
      crypto_sign_verify_detached(file.data() + signed_len, file.data(), signed_len, publisher.data()) != 0)
    return std::unexpected(K::BadSignature);
  const auto payload = file.subspan(static_cast<std::size_t>(56 + m), static_cast<std::size_t>(p));
  if (found == ProtectionMode::Signed) return std::vector<unsigned char>(payload.begin(), payload.end());
  if (!content_key) return std::unexpected(K::CannotDecrypt);
  return decrypt_seal_payload(*content_key, file.subspan<20, 24>(), payload,
                              file.first(static_cast<std::size_t>(56 + m)));
}

}  // namespace zem_export_security
