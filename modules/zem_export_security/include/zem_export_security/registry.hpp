// The Hook registry: every platform the editor can export to, from the
// built-in manifests and the Hooks installed in the Hook folders, in one
// process-wide list read under a reader-writer lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zem_hook/manifest.hpp"

namespace zem_export_security {

// An installed exporter program: the Hook's folder and its protocol.
struct InstalledExporter {
  std::filesystem::path folder;
  std::uint32_t protocol = 0;
  friend bool operator==(const InstalledExporter&, const InstalledExporter&) = default;
};

// One platform of the registry.
struct ExportCard {
  std::string id;
  std::string name;
  std::string icon;
  std::string summary;
  std::vector<std::string> requirements;
  std::optional<std::string> request_url;
  std::optional<std::string> request_label;
  std::uint8_t group = 3;   // 0 desktop, 1 web, 2 mobile, 3 other
  std::uint8_t access = 2;  // 0 open, 1 request, 2 other
  zem_hook::HookManifest manifest;
  std::optional<std::filesystem::path> config_schema;  // resolved under the Hook's folder
  bool can_export = false;
  std::optional<InstalledExporter> exporter;
  friend bool operator==(const ExportCard&, const ExportCard&) = default;
};

// The descriptor the editor's export code passes around.
using ExportTarget = ExportCard;

// A Hook folder whose manifest failed to load.
struct HookLoadError {
  std::filesystem::path folder;
  std::string message;
  friend bool operator==(const HookLoadError&, const HookLoadError&) = default;
};

using RegistryEntry = std::variant<ExportCard, HookLoadError>;

// A card from a manifest; `folder` is the Hook's folder, none for a
// built-in manifest.
ExportCard card_from_manifest(zem_hook::HookManifest manifest, const std::optional<std::filesystem::path>& folder);

// The built-in cards: linux, windows, mac, steam, web, android, ios, xbox,
// ps5, ps4, switch.
std::vector<ExportCard> builtin_cards();

// The per-user Hook folder, the one Hook installs write to.
using zem_hook::hook_install_dir;

// The folders searched for Hooks: "hooks" beside the running program and in
// ../share/zem, then the per-user folder (last).
std::vector<std::filesystem::path> hook_search_dirs();

// The Hook folders inside one search folder, one per step: sub-folders
// (not links, not hidden) holding a regular hook.toml, in listing order.
// The folder is read only as far as the steps ask; entries that cannot be
// read are skipped; after the last one every step gives none.
class HookFolderListing {
public:
  explicit HookFolderListing(std::filesystem::path folder);
  ~HookFolderListing();
  HookFolderListing(HookFolderListing&& other) noexcept;
  HookFolderListing& operator=(HookFolderListing&&) = delete;
  HookFolderListing(const HookFolderListing&) = delete;
  HookFolderListing& operator=(const HookFolderListing&) = delete;
  std::optional<std::filesystem::path> next();

private:
  std::filesystem::path folder_;
  void* dir_ = nullptr;  // the open listing; null once ended
};

// Regular files (links followed) directly inside the folders, in folder
// order, whose path ends with one of the suffixes, one per step. Absent
// folders and folders that cannot be opened are skipped.
class DirFileListing {
public:
  DirFileListing(std::vector<std::optional<std::filesystem::path>> folders, std::vector<std::string> suffixes);
  ~DirFileListing();
  DirFileListing(DirFileListing&& other) noexcept;
  DirFileListing& operator=(DirFileListing&&) = delete;
  DirFileListing(const DirFileListing&) = delete;
  DirFileListing& operator=(const DirFileListing&) = delete;
  std::optional<std::filesystem::path> next();

private:
  // The next match within the open folder, or none when it is exhausted.
  std::optional<std::filesystem::path> walk_dir_files();

  std::vector<std::optional<std::filesystem::path>> folders_;
  std::vector<std::string> suffixes_;
  std::size_t at_ = 0;   // the next folder to open
  void* dir_ = nullptr;  // the folder being walked
  std::filesystem::path current_;
};

// Every step of a HookFolderListing.
std::vector<std::filesystem::path> list_hook_folders(const std::filesystem::path& folder);

// Every step of a DirFileListing over these folders.
std::vector<std::filesystem::path> list_dir_files(std::span<const std::filesystem::path> folders,
                                                  std::span<const std::string> suffixes);

// Scans folders into registry entries: the built-in cards, an installed Hook
// of a built-in id in that card's place, others after them by folder name.
std::vector<RegistryEntry> scan_hooks(std::span<const std::filesystem::path> search_dirs);

// The process-wide registry, loaded on first use; a copy taken under the lock.
std::vector<RegistryEntry> hook_registry();
// Rescans the Hook folders into the registry.
void reload_hook_registry();

// The first card of the registry with this id ("macos" read as "mac",
// "html5" as "web"); load errors never count.
std::optional<ExportCard> registry_card(std::string_view id);

// Whether the project's circuits.lock holds the Hook Manager Circuit.
bool hook_manager_installed(const std::filesystem::path& project);

}  // namespace zem_export_security
