#include "zem_export_security/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "sodium_init.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"

namespace zem_export_security {
namespace stdfs = std::filesystem;
namespace {

constexpr std::string_view kHeader = "zem-publisher-key-v1";
constexpr std::string_view kSecretKey = "secret=";
constexpr std::string_view kPublicKey = "public=";

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Decodes exactly `size` bytes; anything else is damage.
bool unbase64(std::string_view text, unsigned char* out, std::size_t size) {
  std::size_t len = 0;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) !=
      0)
    return false;
  return len == size;
}

zem::Result<void> errno_error(const char* what, const stdfs::path& path) {
  return zem::fail(zem::Error(std::strerror(errno)).context(fmt::format("{} {}", what, path.string())));
}

}  // namespace

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

SigningKey::~SigningKey() { wipe(secret_.data(), secret_.size()); }

SigningKey::SigningKey(SigningKey&& other) noexcept : secret_(other.secret_) {
  wipe(other.secret_.data(), other.secret_.size());
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  if (this != &other) {
    secret_ = other.secret_;
    wipe(other.secret_.data(), other.secret_.size());
  }
  return *this;
}

SigningKey SigningKey::from_seed(const unsigned char (&seed)[32]) {
  detail::sodium_ready();
  SigningKey key;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(pk, key.secret_.data(), seed);
  return key;
}

PublicKey SigningKey::public_key() const {
  PublicKey pk;
  std::memcpy(pk.data(), secret_.data() + 32, 32);
  return pk;
}

zem::Result<SigningKey> generate_publisher_key() {
  if (!detail::sodium_ready()) return zem::fail("the system's random source is not available");
  unsigned char seed[32];
  randombytes_buf(seed, sizeof seed);
  SigningKey key = SigningKey::from_seed(seed);
  wipe(seed, sizeof seed);
  return key;
}

std::string publisher_key_file_text(const SigningKey& key) {
  PublicKey pk = key.public_key();
  std::string text =
      "# Zem publisher key: keep it secret, and keep a backup. Whoever holds it can\n"
      "# sign games as you; without it you can't update games you signed.\n";
  text += kHeader;
  text += '\n';
  text += kSecretKey;
  std::string seed = base64(key.secret(), 32);
  text += seed;
  wipe(seed.data(), seed.size());
  text += '\n';
  text += kPublicKey;
  text += base64(pk.data(), pk.size());
  text += '\n';
  return text;
}

zem::Result<void> create_publisher_key_file(const SigningKey& key, const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path folder = path.parent_path();
  if (!folder.empty()) {
    stdfs::create_directories(folder, ec);
    if (ec) return zem::fail(zem::Error(ec.message()).context(fmt::format("creating {}", folder.string())));
  }
  if (stdfs::exists(stdfs::symlink_status(path, ec)))
    return zem::fail("a file already exists at {}; move it away (keep a backup) first", path.string());

  // Written under a temporary name created owner-only, then linked to the
  // final name, which fails rather than replace a file that appeared meanwhile.
  std::string tmpl = (folder.empty() ? stdfs::path(".") : folder).string() + "/.publisher-key-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errno_error("creating a file in", folder);
  const stdfs::path tmp = tmpl;
  auto fail_with = [&](zem::Result<void> r) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return r;
  };
  if (::fchmod(fd, 0600) != 0) return fail_with(errno_error("protecting", tmp));
  std::string text = publisher_key_file_text(key);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      wipe(text.data(), text.size());
      return fail_with(errno_error("writing", path));
    }
    done += static_cast<std::size_t>(n);
  }
  wipe(text.data(), text.size());
  if (::fsync(fd) != 0) return fail_with(errno_error("writing", path));
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST)
      return fail_with(zem::fail("a file already exists at {}; move it away (keep a backup) first", path.string()));
    return fail_with(errno_error("writing", path));
  }
  ::close(fd);
  ::unlink(tmp.c_str());
  return {};
}

zem::Result<SigningKey> parse_publisher_key_file(std::string_view text) {
  if (zem::text::trim_white_space(text).empty()) return zem::fail("the key file is empty");
  std::optional<std::string_view> secret, pub;
  bool header = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = zem::text::trim_white_space(line);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (!header) {
      if (line != kHeader) return zem::fail("not a Zem publisher key file");
      header = true;
    } else if (line.starts_with(kSecretKey) && !secret) {
      secret = line.substr(kSecretKey.size());
    } else if (line.starts_with(kPublicKey) && !pub) {
      pub = line.substr(kPublicKey.size());
    } else {
      return zem::fail("the key file is damaged");
    }
  }
  if (!header) return zem::fail("not a Zem publisher key file");
  if (!secret || !pub) return zem::fail("the key file is damaged");
  detail::sodium_ready();
  unsigned char seed[32];
  PublicKey expected;
  if (!unbase64(*secret, seed, sizeof seed) || !unbase64(*pub, expected.data(), expected.size())) {
    wipe(seed, sizeof seed);
    return zem::fail("the key file is damaged");
  }
  SigningKey key = SigningKey::from_seed(seed);
  wipe(seed, sizeof seed);
  // The public half is written beside the seed so a changed seed shows.
  if (key.public_key() != expected) return zem::fail("the key file is damaged");
  return key;
}

std::optional<stdfs::path> publisher_key_path() {
  auto dir = zem::fs::settings_dir();
  if (!dir) return std::nullopt;
  return *dir / "keys" / "publisher.key";
}

zem::Result<SigningKey> export_publisher_key(const std::optional<stdfs::path>& key_file) {
  std::optional<stdfs::path> path = key_file ? key_file : publisher_key_path();
  if (!path) return zem::fail("no settings folder: pass --key <file>");
  std::error_code ec;
  if (!stdfs::exists(*path, ec))
    return zem::fail(
        "No publisher key yet. Create one in Export → Protection (Generate key), or pass --key <file>. "
        "Expected it at {}",
        path->string());
  auto text = zem::fs::read_text(*path);
  if (!text) return zem::fail(std::move(text.error()));
  auto key = parse_publisher_key_file(*text);
  wipe(text->data(), text->size());
  if (!key)
    return zem::fail(std::move(key.error()).context(fmt::format("reading the publisher key {}", path->string())));
  return key;
}

std::array<unsigned char, 8> seal_key_id(const PublicKey& key) {
  detail::sodium_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.data(), key.size());
  std::array<unsigned char, 8> id;
  std::memcpy(id.data(), digest, id.size());
  return id;
}

std::string publisher_fingerprint(const PublicKey& key) {
  auto id = seal_key_id(key);
  return fmt::format("{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}", id[0], id[1], id[2], id[3], id[4], id[5],
                     id[6], id[7]);
}

}  // namespace zem_export_security
