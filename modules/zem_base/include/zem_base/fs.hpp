// File helpers shared by every module: atomic replacement, whole-file
// reads, the settings folder, and checks on paths that come from outside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"

namespace zem::fs {

// Reads a whole file. Errors read "reading {path}: {cause}".
Result<std::vector<unsigned char>> read_bytes(const std::filesystem::path& path);
Result<std::string> read_text(const std::filesystem::path& path);

// The same for callers that word their own errors: fills `out` with the
// file and gives 0, or the errno of the failure, or kFileTooLarge once the
// file holds more than `limit` bytes.
inline constexpr int kFileTooLarge = -1;
int read_file_into(const std::filesystem::path& path, std::string& out,
                   std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
int read_file_into(const std::filesystem::path& path, std::vector<unsigned char>& out,
                   std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Writes to a temporary sibling, flushes it, then renames it over `path`,
// so a crash leaves either the old or the new file, never a torn one.
// Errors read "writing {path}: {cause}".
Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes);
Result<void> write_atomic(const std::filesystem::path& path, std::string_view text);

// The editor's settings folder: $XDG_CONFIG_HOME/zem, else $HOME/.config/zem.
// Fails when neither variable is set.
Result<std::filesystem::path> settings_dir();

// Joins a relative path that came from outside (a pack, an archive, a
// document) under `root`, refusing absolute paths, ".." components that
// climb out, and empty paths.
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative);

}  // namespace zem::fs
