#include "zem_circuit_install/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_circuit/error.hpp"
#include "zem_circuit/settings.hpp"

namespace zem_circuit_install {
namespace {

using zem_circuit::PackageInfo;
using zem_circuit::PublisherKey;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

zem::Error io_error(std::string_view what, const std::filesystem::path& path, int err) {
  return zem::Error(fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(err)));
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates every folder of `rel` (already checked) under `root`, one part at
// a time, refusing any part that exists as something other than a real
// folder, so that nothing is ever created through a link.
zem::Result<void> make_folders(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path at = root;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    at /= std::string(rel.substr(start, end - start));
    if (::mkdir(at.c_str(), 0777) != 0) {
      int err = errno;
      struct stat st {};
      if (err != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(io_error("creating", at, err == EEXIST ? ENOTDIR : err));
    }
    start = end + 1;
  }
  return {};
}

std::string kind_name(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return "Link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFLNK:
      return "Symlink";
    case AE_IFCHR:
      return "Char";
    case AE_IFBLK:
      return "Block";
    case AE_IFIFO:
      return "Fifo";
    default:
      break;
  }
  if (archive_entry_sparse_count(entry) > 0) return "GNUSparse";
  return fmt::format("__Nonexhaustive({})", static_cast<unsigned>(archive_entry_filetype(entry) >> 12));
}

zem::Error archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return zem::Error(text ? text : "the archive could not be read");
}

}  // namespace

std::string circuit_signed_message(std::string_view id, std::string_view version, std::string_view digest) {
  return fmt::format("zem-circuit/v1\n{}\n{}\n{}\n", id, version, digest);
}

std::string hook_signed_message(std::string_view id, std::string_view version, std::string_view digest) {
  return fmt::format("zem-hook/v1\n{}\n{}\n{}\n", id, version, digest);
}

zem::Result<std::string> decode_base64(std::string_view text) {
  (void)sodium_ready();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return zem::fail("invalid base64 text");
  out.resize(len);
  return out;
}

const PublisherKey* choose_publisher_key(const PackageInfo& package, std::span<const PublisherKey> keys) {
  if (package.key_id) {
    for (const PublisherKey& k : keys)
      if (k.key_id == *package.key_id) return &k;
    return nullptr;
  }
  return keys.empty() ? nullptr : &keys.front();
}

zem::Result<void> verify_release_signature(std::string_view message, const PackageInfo& package,
                                           std::span<const PublisherKey> keys) {
  if (!package.signature) {
    if (!keys.empty()) return zem::fail("this publisher signs its releases but this one has no signature");
    return {};
  }
  if (keys.empty()) return zem::fail("the release is signed but the registry has no key for this publisher");
  const PublisherKey* key = choose_publisher_key(package, keys);
  if (!key) return zem::fail("unknown signing key {}", package.key_id.value_or(""));
  auto public_key = decode_base64(key->public_key);
  if (!public_key) return zem::fail(std::move(public_key.error()));
  if (public_key->size() != crypto_sign_PUBLICKEYBYTES) return zem::fail("bad public key");
  auto signature = decode_base64(*package.signature);
  if (!signature) return zem::fail(std::move(signature.error()));
  if (signature->size() != crypto_sign_BYTES) return zem::fail("bad signature");
  (void)sodium_ready();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(public_key->data())) != 0)
    return zem::fail(zem::Error("signature error: Verification equation was not satisfied")
                         .context("signature check failed: this package was not signed by its publisher"));
  return {};
}

zem::Result<std::string> check_size_and_digest(std::string_view bytes, const PackageInfo& package) {
  if (bytes.size() != package.size)
    return zem::fail("the download is {} bytes but the release says {}", bytes.size(), package.size);
  std::string digest = zem_circuit::sha256_hex(bytes);
  if (lower_ascii(package.sha256) != digest)
    return zem::fail("checksum mismatch: expected {}, got {}. The download is damaged or was changed.", package.sha256,
                     digest);
  return digest;
}

zem::Result<void> verify_package(std::string_view bytes, const zem_circuit::ReleaseManifest& release,
                                 std::span<const PublisherKey> keys) {
  auto digest = check_size_and_digest(bytes, release.package);
  if (!digest) return zem::fail(std::move(digest.error()));
  if (!release.manifest.entry.native.empty() && !release.package.signature)
    return zem::fail("native Circuit releases must be signed by their publisher");
  return verify_release_signature(
      circuit_signed_message(release.manifest.circuit.id, release.manifest.circuit.version, *digest), release.package,
      keys);
}

zem::Result<void> unpack_package(std::string_view bytes, const std::filesystem::path& target) {
  if (bytes.size() > kMaxPackageBytes) return zem::fail("package is larger than {} MB", kMaxPackageBytes >> 20);
  std::error_code ec;
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
    return zem::fail("{} already exists", target.string());
  std::filesystem::create_directories(target, ec);
  if (ec) return zem::fail("creating {}: {}", target.string(), ec.message());

  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return zem::fail(archive_error(a.get()));

  std::uint64_t entries = 0;
  std::uint64_t declared = 0;
  std::unordered_map<std::string, std::string> raw_names;  // unpacked name -> name in the archive
  std::string buffer(1 << 16, '\0');
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return zem::fail(archive_error(a.get()));
    // Only gzip over tar: an uncompressed or otherwise compressed stream is refused.
    if (entries == 0 && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
      return zem::fail("the package is not a gzip-compressed tar archive");
    if (entries >= kMaxPackageEntries) return zem::fail("package has more than {} files", kMaxPackageEntries);
    ++entries;

    const char* raw = archive_entry_pathname(entry);
    std::string shown = zem::text::lossy_utf8(raw ? std::string_view(raw) : std::string_view());
    if (shown.size() > kMaxEntryPathBytes)
      return zem::fail("package entry path is longer than {} bytes", kMaxEntryPathBytes);
    std::string rel = shown;
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (auto ok = zem_circuit::check_relative_path(rel); !ok)
      return zem::fail(std::move(ok.error()).context(fmt::format("package entry {}", shown)));
    // Two names that differ only in bytes that are not UTF-8 would land on
    // one file, the second silently replacing the first.
    std::string raw_rel = raw ? std::string(raw) : std::string();
    while (!raw_rel.empty() && raw_rel.back() == '/') raw_rel.pop_back();
    if (auto [seen, added] = raw_names.try_emplace(rel, raw_rel); !added && seen->second != raw_rel)
      return zem::fail("package entry {} has the name of an earlier entry once its invalid UTF-8 is replaced", shown);

    // Every entry's declared size counts, whatever its kind.
    std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    declared += static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    if (declared > kMaxUnpackedBytes) return zem::fail("package unpacks to more than {} MB", kMaxUnpackedBytes >> 20);

    std::filesystem::path dest = target / rel;
    auto type = archive_entry_filetype(entry);
    bool plain_file = type == AE_IFREG && !archive_entry_hardlink(entry) && archive_entry_sparse_count(entry) == 0;
    if (type == AE_IFDIR) {
      if (auto made = make_folders(target, rel); !made) return made;
      continue;
    }
    if (!plain_file)
      return zem::fail("package entry {} is a {}; only files and folders are allowed", shown, kind_name(entry));

    if (auto slash = rel.rfind('/'); slash != std::string::npos)
      if (auto made = make_folders(target, rel.substr(0, slash)); !made) return made;
    // A file already there is replaced; a link there is never followed.
    Fd out;
    out.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out.fd < 0) return std::unexpected(io_error("writing", dest, errno));
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n < 0) return zem::fail(archive_error(a.get()));
      if (n == 0) break;
      const char* p = buffer.data();
      std::size_t left = static_cast<std::size_t>(n);
      while (left > 0) {
        ssize_t w = ::write(out.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(io_error("writing", dest, errno));
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
  }
  return {};
}

zem::Result<zem_circuit::Manifest> check_package_manifest(std::string_view bytes, const std::filesystem::path& target) {
  if (auto r = unpack_package(bytes, target); !r) return zem::fail(std::move(r.error()));
  return zem_circuit::context_with_text(zem_circuit::read_manifest_file(target),
                                        "the package has no valid circuit.toml at its root");
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

zem::Result<void> check_release_origin(const zem_circuit::ReleaseManifest& release, const ReleaseRequest& asked) {
  const auto& info = release.manifest.circuit;
  if (info.id != asked.id || info.version != asked.version)
    return zem::fail("the registry sent {} {} when {} {} was asked for", info.id, info.version, asked.id,
                     asked.version);
  if (info.publisher != asked.publisher.id)
    return zem::fail("the keys of publisher {} can't vouch for a release of {}", asked.publisher.id, info.publisher);
  return {};
}

zem::Result<void> check_hook_release_origin(const zem_circuit::HookReleaseManifest& release,
                                            const ReleaseRequest& asked) {
  const auto& manifest = release.manifest;
  if (manifest.id != asked.id || manifest.version != asked.version)
    return zem::fail("the registry sent {} {} when {} {} was asked for", manifest.id, manifest.version, asked.id,
                     asked.version);
  return {};
}

}  // namespace zem_circuit_install
