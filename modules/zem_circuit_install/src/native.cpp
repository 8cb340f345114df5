#include "zem_circuit_install/native.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_circuit/error.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_circuit_install/install.hpp"
#include "zem_circuit_install/package.hpp"

namespace zem_circuit_install {
namespace fs = std::filesystem;
using zem_circuit::Locked;
using zem_circuit::Manifest;

namespace {

constexpr std::uint64_t kMaxReceiptBytes = 1'048'576;

bool has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

VerifiedNativeCircuit::VerifiedNativeCircuit(fs::path library_, std::string id_, std::string version_,
                                             std::string sha256_, std::string key_id_, std::string key_sha256_,
                                             fs::path folder)
    : library(std::move(library_)),
      id(std::move(id_)),
      version(std::move(version_)),
      sha256(std::move(sha256_)),
      key_id(std::move(key_id_)),
      key_sha256(std::move(key_sha256_)),
      folder_(std::move(folder)) {}

VerifiedNativeCircuit::~VerifiedNativeCircuit() {
  if (!folder_.empty()) remove_quietly(folder_);
}

VerifiedNativeCircuit::VerifiedNativeCircuit(VerifiedNativeCircuit&& other) noexcept
    : library(std::move(other.library)),
      id(std::move(other.id)),
      version(std::move(other.version)),
      sha256(std::move(other.sha256)),
      key_id(std::move(other.key_id)),
      key_sha256(std::move(other.key_sha256)),
      folder_(std::exchange(other.folder_, {})) {}

VerifiedNativeCircuit& VerifiedNativeCircuit::operator=(VerifiedNativeCircuit&& other) noexcept {
  if (this != &other) {
    if (!folder_.empty()) remove_quietly(folder_);
    library = std::move(other.library);
    id = std::move(other.id);
    version = std::move(other.version);
    sha256 = std::move(other.sha256);
    key_id = std::move(other.key_id);
    key_sha256 = std::move(other.key_sha256);
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

zem::Result<std::string> read_bounded_file(const fs::path& path, std::uint64_t limit) {
  std::string out;
  int err = zem::fs::read_file_into(path, out, limit);
  if (err == zem::fs::kFileTooLarge) return zem::fail("{} exceeds the size limit", path.string());
  if (err) return zem::fail("reading {}: {}", path.string(), std::generic_category().message(err));
  return out;
}

zem::Result<VerifiedNativeCircuit> check_native_circuit(const fs::path& project, std::string_view id_view) {
  const std::string id(id_view);
  if (auto r = zem_circuit::validate_circuit_id(id); !r) return zem::fail(std::move(r.error()));
  auto lock = zem_circuit::read_circuits_lock(project);
  if (!lock) return zem::fail(std::move(lock.error()));
  const Locked* entry = zem_circuit::find_locked_entry(*lock, id);
  if (!entry) return zem::fail("Circuit is not installed");
  if (!entry->enabled) return zem::fail("Circuit is disabled");

  const fs::path folder = circuit_folder(project, id);
  auto installed = zem_circuit::read_manifest_file(folder);
  if (!installed) return zem::fail(std::move(installed.error()));
  const auto& info = installed->circuit;
  if (info.id != id || info.version != entry->version)
    return zem::fail("installed Circuit does not match the lockfile");
  if (!has(info.permissions, "native")) return zem::fail("native permission was not declared");
  if (!has(info.permissions, "editor.ui")) return zem::fail("editor.ui permission was not declared");
  if (auto fits = zem_circuit::check_circuit_compatibility(*installed, zem_circuit::engine_version(), "linux"); !fits)
    return zem::fail("Circuit is incompatible: {}", fits.error());
  if (!has(info.architectures, "x86_64")) return zem::fail("Circuit does not support {}", "x86_64");
  auto native_entry = installed->entry.native.find(kNativeKey);
  if (native_entry == installed->entry.native.end()) return zem::fail("no native editor for {}", kNativeKey);

  for (const auto& [dependency, requirement_text] : installed->dependencies) {
    const Locked* dep = zem_circuit::find_locked_entry(*lock, dependency);
    if (!dep) return zem::fail("missing dependency {}", dependency);
    if (!dep->enabled) return zem::fail("dependency {} is disabled", dependency);
    auto version = zem_semver::parse_version(dep->version);
    if (!version) return zem::fail(std::move(version.error()));
    auto requirement = zem_semver::parse_requirement(requirement_text);
    if (!requirement) return zem::fail(std::move(requirement.error()));
    if (!requirement->matches(*version)) return zem::fail("dependency {} has incompatible version", dependency);
    auto dep_manifest = zem_circuit::read_manifest_file(circuit_folder(project, dependency));
    if (!dep_manifest) return zem::fail(std::move(dep_manifest.error()));
    if (dep_manifest->circuit.id != dep->id || dep_manifest->circuit.version != dep->version)
      return zem::fail("dependency {} does not match the lockfile", dependency);
  }

  const fs::path kept = folder / ".zem-native";
  auto receipt_text = zem_circuit::context_with_text(read_bounded_file(kept / "receipt.json", kMaxReceiptBytes),
                                                     "reading native receipt");
  if (!receipt_text) return zem::fail(std::move(receipt_text.error()));
  auto receipt = zem_circuit::read_native_receipt_json(*receipt_text);
  if (!receipt) return zem::fail(receipt.error().to_error());
  const zem_circuit::ReleaseManifest& release = receipt->release;
  if (!(release.manifest == *installed)) return zem::fail("installed manifest differs from the signed release");
  if (!same_ignoring_ascii_case(release.package.sha256, entry->sha256))
    return zem::fail("signed package differs from the lockfile");
  auto bytes = read_bounded_file(kept / "package.zemcircuit", kMaxPackageBytes);
  if (!bytes) return zem::fail(std::move(bytes.error()));
  if (auto r = verify_package(*bytes, release, receipt->keys); !r) return zem::fail(std::move(r.error()));

  const zem_circuit::PublisherKey* key = choose_publisher_key(release.package, receipt->keys);
  if (!key) return zem::fail("publisher key is missing");
  // The project brought this receipt; only a key this user's own install
  // recorded for this Circuit vouches for its code.
  auto trusted = read_native_key_store();
  if (!trusted) return zem::fail(std::move(trusted.error()));
  TrustedNativeKey wanted{id, key->key_id, key->public_key};
  if (std::find(trusted->begin(), trusted->end(), wanted) == trusted->end())
    return zem::fail(
        "the publisher key {} of {} was never installed on this computer; install the Circuit from the "
        "registry first",
        key->key_id, id);
  auto raw_key = decode_base64(key->public_key);
  if (!raw_key) return zem::fail(std::move(raw_key.error()));

  std::string tmpl = (fs::temp_directory_path() / "zem-native-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return zem::fail("creating {}: {}", tmpl, std::generic_category().message(errno));
  VerifiedNativeCircuit result(fs::path(tmpl) / "package" / native_entry->second, id, entry->version, entry->sha256,
                               release.package.key_id.value_or("(unspecified)"), zem_circuit::sha256_hex(*raw_key),
                               fs::path(tmpl));
  // From here on a failure drops `result`, which removes the folder.
  auto copy = check_package_manifest(*bytes, result.folder() / "package");
  if (!copy) return zem::fail(std::move(copy.error()));
  if (!(*copy == *installed)) return zem::fail("signed package manifest does not match the installed Circuit");
  std::error_code ec;
  if (fs::symlink_status(result.library, ec).type() != fs::file_type::regular)
    return zem::fail("native editor library is missing from the package");
  return result;
}

}  // namespace zem_circuit_install
