// The game pack archive "ZEMPACK1": a magic, an entry count, then records of
// {u32 name length, name, u32 data length, data}, sorted by name, all
// integers little-endian.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_resource {

inline constexpr std::string_view kPackMagic = "ZEMPACK1";

struct PackFile {
  std::string name;            // "/"-joined path relative to the project
  std::filesystem::path path;  // where the bytes are read from
};

// Adds every file below `folder` that goes into the pack. Hidden entries
// and those named build, target or export are left out, and so is whatever
// `leave_out` names (full paths: files, or folders with all they hold).
// Symbolic links are followed only while they stay inside the project, and
// a link back to a folder above it fails the walk.
zem::Result<void> collect_pack_files(const std::filesystem::path& project, const std::filesystem::path& folder,
                                     std::span<const std::filesystem::path> leave_out, std::vector<PackFile>& out);

// Builds the whole pack in memory. Fails, rather than produce a pack the
// player would refuse, when two files get the same name or a name holds
// "\" or ":".
zem::Result<std::vector<unsigned char>> write_game_pack(const std::filesystem::path& project,
                                                        std::span<const std::filesystem::path> leave_out);

// Reads a pack back into memory, as the player does with the payload of a
// seal. Every name must be a safe relative path ("/"-separated parts, none
// empty, "." or "..", no "\\" or ":", not starting with "/"), and no name
// may come twice; bytes after the last entry are ignored.
zem::Result<GamePack> read_game_pack(std::span<const unsigned char> bytes);

// Whether a pack name may be used as a path under the game's root.
bool is_safe_pack_name(std::string_view name);

// A name as the pack reader's messages show it: between double quotes, with
// quotes, backslashes and control characters escaped.
std::string quoted_pack_name(std::string_view name);

}  // namespace zem_resource
