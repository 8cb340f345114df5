// The built-in export: what the editor can do for a platform, where the
// player program comes from, and the export itself (the game pack, the
// player, its trust slot and the seal), written in a staging folder that
// replaces the output folder only when complete.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "zem_base/error.hpp"
#include "zem_export_security/protection.hpp"
#include "zem_export_security/registry.hpp"

namespace zem_export_security {

// What the editor can do for one platform right now.
struct PlatformState {
  struct Ready {
    std::filesystem::path player;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct BuildsPlayer {
    std::filesystem::path player;
    friend bool operator==(const BuildsPlayer&, const BuildsPlayer&) = default;
  };
  struct NeedsPlayer {
    std::string message;
    friend bool operator==(const NeedsPlayer&, const NeedsPlayer&) = default;
  };
  struct Guide {
    std::string text;
    friend bool operator==(const Guide&, const Guide&) = default;
  };
  struct RequestAccess {
    friend bool operator==(const RequestAccess&, const RequestAccess&) = default;
  };
  struct ReadyHook {
    InstalledExporter exporter;
    friend bool operator==(const ReadyHook&, const ReadyHook&) = default;
  };
  std::variant<Ready, BuildsPlayer, NeedsPlayer, Guide, RequestAccess, ReadyHook> value;
  friend bool operator==(const PlatformState&, const PlatformState&) = default;
};

// The editor's name for the outcome of a player lookup.
using PlayerLookup = PlatformState;

// The player file name of a desktop platform: "zem-player", "zem-player.exe"
// for windows.
std::string player_file_name(std::string_view platform);

// Decides a card's state: an installed Hook, access to request, a guide, or
// for the desktop platforms the player program built with this editor (the
// first candidate carrying this build's id: for linux "zem-player" beside
// the editor, then players/{id}, ../Resources/players/{id} and
// ../share/zem/players/{id} under the editor folder).
PlatformState find_player(const ExportCard& card, const std::filesystem::path& editor_folder,
                          const std::optional<std::filesystem::path>& project = std::nullopt);

// Whether the registry has the platform ("macos" read as "mac", "html5" as
// "web") and its player is ready, or a Hook serves it.
bool target_is_buildable(std::string_view platform, const std::filesystem::path& editor_folder);

// Why a platform can't take a protection, or none when it can.
std::optional<std::string> protection_refusal(const ExportCard& card, ProtectionMode mode);

// ZemBuilds in the home folder, joined with the title made safe as a file name.
std::filesystem::path default_export_dir(std::string_view title);

// The title as a file name: letters, digits, spaces, "-", "_" and "." kept,
// everything else "_", trimmed; "Game" when nothing is left.
std::string safe_file_name(std::string_view title);

struct ExportRequest {
  PlatformState player;
  std::filesystem::path editor_folder;
  std::filesystem::path project_root;
  std::string title;
  std::filesystem::path output_folder;
  std::optional<std::filesystem::path> key_file;  // none: the default key file
  ExportTarget target;
  ProtectionMode protection = ProtectionMode::Standard;
  // How long objcopy may take to strip the player's debug information; past
  // it the player ships as it is.
  std::chrono::milliseconds strip_time_limit = std::chrono::minutes(2);
};

// The file every export folder holds, naming the game program and the
// platform; only a folder holding it (or an empty one) is replaced.
inline constexpr std::string_view kExportMarkerFile = ".zem-export";

// Exports for the desktop platform of this machine and gives the output
// folder. Errors name the step that failed; nothing is left behind.
zem::Result<std::filesystem::path> export_game(const ExportRequest& request);

}  // namespace zem_export_security
