// Installing a verified Circuit release into a project: staging under
// circuits/.staging, dependency checks, the swap into circuits/{id}, the
// lock entry, and for native code the verification data kept beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/package.hpp"
#include "zem_json/codec.hpp"
#include "zem_semver/semver.hpp"

namespace zem_circuit_install {

// circuits/{id} under the project.
std::filesystem::path circuit_folder(const std::filesystem::path& project, std::string_view id);

// Engine 0.1.5 on "linux".
zem::Result<void> install_circuit_release(const std::filesystem::path& project, const ReleaseRequest& asked,
                                          const zem_circuit::ReleaseManifest& release, std::string_view bytes,
                                          std::string_view source);

// Refuses a release that is not the one asked for or whose publisher is not
// the one whose keys `asked` carries (`check_release_origin`), before
// anything else; the package is checked with those keys.
zem::Result<void> install_circuit(const std::filesystem::path& project, const ReleaseRequest& asked,
                                  const zem_circuit::ReleaseManifest& release, std::string_view bytes,
                                  std::string_view source, const zem_semver::Version& engine,
                                  std::string_view platform);

zem::Result<void> resolve_circuit_dependencies(const std::filesystem::path& project,
                                               const zem_circuit::Manifest& manifest, const zem_semver::Version& engine,
                                               std::string_view platform);

// Writes {folder}/.zem-native: receipt.json and package.zemcircuit.
zem::Result<void> write_native_receipt(const std::filesystem::path& folder, const zem_circuit::ReleaseManifest& release,
                                       std::span<const zem_circuit::PublisherKey> keys, std::string_view bytes);

// ---- publisher keys this user's own installs of native Circuits recorded ----
// A project can carry any receipt, key and package of its own; native code
// loads only with a key that an install on this computer recorded for that
// Circuit id. Kept in the settings folder, never in a project.
struct TrustedNativeKey {
  std::string circuit;
  std::string key_id;
  std::string public_key;
  static constexpr std::string_view kRecordName = "struct TrustedNativeKey";
  static constexpr auto kFields =
      std::tuple{zem_json::field("circuit", &TrustedNativeKey::circuit, zem_json::kRequired),
                 zem_json::field("key_id", &TrustedNativeKey::key_id, zem_json::kRequired),
                 zem_json::field("public_key", &TrustedNativeKey::public_key, zem_json::kRequired)};
  friend bool operator==(const TrustedNativeKey&, const TrustedNativeKey&) = default;
};

// <settings>/native-keys.json, or an error when there is no settings folder.
zem::Result<std::filesystem::path> native_key_store_path();
// The recorded keys; a missing file is an empty list.
zem::Result<std::vector<TrustedNativeKey>> read_native_key_store();
// Adds the keys of one Circuit (each once).
zem::Result<void> record_native_keys(std::string_view circuit, std::span<const zem_circuit::PublisherKey> keys);

}  // namespace zem_circuit_install
