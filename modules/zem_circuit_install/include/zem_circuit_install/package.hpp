// A downloaded Circuit or Hook package: its checks against the release
// (size, SHA-256, the publisher's Ed25519 signature) and its unpacking
// (gzip-compressed tar only, files and folders only, within fixed limits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit/registry.hpp"

namespace zem_circuit_install {

inline constexpr std::uint64_t kMaxPackageBytes = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kMaxPackageEntries = 20'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 1'073'741'824;  // 1 GiB
// Longest entry path accepted (long-name records included).
inline constexpr std::size_t kMaxEntryPathBytes = 4096;

// The release a user picked from the registry: the Circuit or Hook id and
// the version asked for, and the publisher record (with its keys) that the
// listing gave for that id. Installs take their keys from it alone.
struct ReleaseRequest {
  std::string id;
  std::string version;
  zem_circuit::Publisher publisher;
};

// A release is installed only when it is the one asked for and its keys are
// those of its own publisher: the release's id and version equal the
// request, and the publisher record the keys came from is the manifest's
// publisher. (A Hook manifest names no publisher: its keys are those of the
// listing record of the id asked for.)
zem::Result<void> check_release_origin(const zem_circuit::ReleaseManifest& release, const ReleaseRequest& asked);
zem::Result<void> check_hook_release_origin(const zem_circuit::HookReleaseManifest& release,
                                            const ReleaseRequest& asked);

// The four signed lines: "zem-circuit/v1" (or "zem-hook/v1"), id, version
// and the digest text, each ended by one line feed.
std::string circuit_signed_message(std::string_view id, std::string_view version, std::string_view digest);
std::string hook_signed_message(std::string_view id, std::string_view version, std::string_view digest);

// Checks `package.signature` over `message` with the publisher key it names
// (or the first key when it names none).
zem::Result<void> verify_release_signature(std::string_view message, const zem_circuit::PackageInfo& package,
                                           std::span<const zem_circuit::PublisherKey> keys);

// Byte count and SHA-256 against the release (steps shared with Hooks).
zem::Result<std::string> check_size_and_digest(std::string_view bytes, const zem_circuit::PackageInfo& package);

// Size, SHA-256, a signature for native code, then the signature itself.
zem::Result<void> verify_package(std::string_view bytes, const zem_circuit::ReleaseManifest& release,
                                 std::span<const zem_circuit::PublisherKey> keys);

// The publisher key a signature check uses: the one named by `key_id`, or
// the first. None when there is no such key.
const zem_circuit::PublisherKey* choose_publisher_key(const zem_circuit::PackageInfo& package,
                                                      std::span<const zem_circuit::PublisherKey> keys);
// Standard base64 with padding required.
zem::Result<std::string> decode_base64(std::string_view text);

// Unpacks into `target`, which must not exist yet. Files are streamed to
// disk; nothing is written through a link. A failure leaves what was
// written; the caller owns and removes the folder.
zem::Result<void> unpack_package(std::string_view bytes, const std::filesystem::path& target);

// Unpacks into `target` and reads and validates its root circuit.toml.
zem::Result<zem_circuit::Manifest> check_package_manifest(std::string_view bytes, const std::filesystem::path& target);

// Removes a folder with everything in it, ignoring failures (clean-ups
// after an earlier error, whose error is the one reported).
void remove_quietly(const std::filesystem::path& path);

}  // namespace zem_circuit_install
