// Hooks installed per user: install (verify, unpack beside the others,
// swap into place), listing with receipts, removal, compatibility.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/package.hpp"
#include "zem_hook/manifest.hpp"
#include "zem_semver/semver.hpp"

namespace zem_circuit_install {

struct InstalledHook {
  std::filesystem::path path;
  zem_hook::HookManifest manifest;
  std::optional<zem_circuit::Receipt> receipt;  // none: copied by hand
};

// The per-user Hook folder; the registry lists what is installed there.
using zem_hook::hook_install_dir;

zem::Result<void> verify_hook_signature(std::string_view bytes, const zem_circuit::HookReleaseManifest& release,
                                        std::span<const zem_circuit::PublisherKey> keys);

// Success when the Hook fits this engine (and the Hook Manager, when
// given); else the error's message says why.
zem::Result<void> check_hook_compatibility(const zem_hook::HookManifest& manifest, const zem_semver::Version& engine,
                                           const std::optional<zem_semver::Version>& hook_manager);

// Refuses a release that is not the one asked for
// (`check_hook_release_origin`) before anything else; the package is
// checked with the keys of `asked.publisher`.
zem::Result<void> install_hook(const std::filesystem::path& hook_dir, const ReleaseRequest& asked,
                               const zem_circuit::HookReleaseManifest& release, std::string_view bytes,
                               std::string_view source, const zem_semver::Version& engine,
                               const std::optional<zem_semver::Version>& hook_manager);

// Sorted by manifest id; an unreadable folder gives an empty list.
std::vector<InstalledHook> list_installed_hooks(const std::filesystem::path& hook_dir);
// One entry of the listing, or none when it is skipped.
std::optional<InstalledHook> read_installed_hook(const std::filesystem::directory_entry& entry);
std::optional<zem_circuit::Receipt> read_hook_receipt(const std::filesystem::path& folder);

zem::Result<void> uninstall_hook(const std::filesystem::path& hook_dir, std::string_view id);

}  // namespace zem_circuit_install
