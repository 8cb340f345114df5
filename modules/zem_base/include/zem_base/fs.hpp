// File helpers shared by every module: atomic replacement, whole-file
// reads, the settings folder, and checks on paths that come from outside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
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

struct WriteOptions {
  // Permission bits of the new file; unset keeps those of the file being
  // replaced (0644 when there is none), so a 0600 file never widens.
  std::optional<unsigned> mode;
};

// Writes to a fresh temporary sibling (".tmp" and six random letters or
// digits, created exclusively and never through a link), flushes it, then
// renames it over `path`, so a crash leaves either the old or the new file,
// never a torn one; a link at `path` is replaced, not followed. The dot keeps
// a stray temporary out of listings that skip hidden files. Errors read
// "writing {path}: {cause}"; a failure leaves no temporary behind.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          WriteOptions options = {});
Result<void> write_atomic(const std::filesystem::path& path, std::string_view text, WriteOptions options = {});

// The steps of write_atomic, for callers that word each failure themselves.
enum class ReplaceStep : std::uint8_t {
  CreateTemporary,     // the exclusive temporary could not be made
  TooManyTemporaries,  // every name tried already existed
  WriteTemporary,      // writing, flushing or closing it failed
  Rename,              // it could not take the file's place
};
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::CreateTemporary;
  int error = 0;                    // errno
  std::filesystem::path temporary;  // the temporary's path (the last tried)
};
// write_atomic with its failure left unworded; no temporary is left behind.
Expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                            WriteOptions options = {});

// True for the names write_atomic gives its temporaries (".tmp" + 6 letters
// or digits), which packers and listings leave out.
bool is_atomic_temporary_name(std::string_view file_name);

// The editor's settings folder: $XDG_CONFIG_HOME/zem, else $HOME/.config/zem.
// Fails when neither variable is set.
Result<std::filesystem::path> settings_dir();

// Joins a relative path that came from outside (a pack, an archive, a
// document) under `root`, refusing absolute paths, ".." components that
// climb out, and empty paths.
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative);

}  // namespace zem::fs
