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

// How a read treats a link standing at the file's own name. A file that is
// read and then rewritten (a project's settings) is read with Refuse: read
// through a link, the next write would copy what lies outside into the
// project.
enum class Links : std::uint8_t { Follow, Refuse };

// The same for callers that word their own errors: fills `out` with the
// file and gives 0, or the errno of the failure, or kFileTooLarge once the
// file holds more than `limit` bytes. With Links::Refuse, a link gives
// kIsLink, a folder EISDIR and anything else but a regular file (a pipe, a
// device) kNotRegular.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
inline constexpr int kFileTooLarge = -1;
inline constexpr int kIsLink = -2;
inline constexpr int kNotRegular = -3;
int read_file_into(const std::filesystem::path& path, std::string& out, std::uint64_t limit = kNoLimit,
                   Links links = Links::Follow);
int read_file_into(const std::filesystem::path& path, std::vector<unsigned char>& out, std::uint64_t limit = kNoLimit,
                   Links links = Links::Follow);
// The words for a read_file_into result other than 0.
std::string read_failure_text(int result);

// A path as a message shows it: a NUL written as "\0".
std::string shown(std::string_view path);

struct WriteOptions {
  // Permission bits of the new file; unset keeps those of the file being
  // replaced (0644 when there is none), so a 0600 file never widens.
  std::optional<unsigned> mode{};
  // The folder the file must stay in (a project): when set, `path` lies
  // below it and the write follows the inside rule (check_inside), checked
  // on the folders as they are opened, so that a link swapped in meanwhile
  // cannot lead the write elsewhere either.
  std::filesystem::path inside{};
  // Creates the missing folders on the way first (0755 before the umask).
  bool make_folders = false;
};

// Writes to a fresh temporary sibling (a dot, the file's name, ".tmp" and
// six random letters or digits; created exclusively, never through a link),
// flushes it, then renames it over `path` and flushes the folder, so a
// crash leaves either the old or the new file, never a torn one; a link at
// `path` is replaced, not followed. The dot keeps a stray temporary out of
// listings that skip hidden files, and the name lets the next write of the
// same file remove what a crash left behind. Errors read "writing {path}:
// {cause}"; a failure leaves no temporary behind.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          WriteOptions options = {});
Result<void> write_atomic(const std::filesystem::path& path, std::string_view text, WriteOptions options = {});

// The steps of write_atomic, for callers that word each failure themselves.
enum class ReplaceStep : std::uint8_t {
  CreateTemporary,     // the exclusive temporary (or its folder) could not be made; EXDEV: the folder leads outside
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

// True for the names write_atomic gives its temporaries ("." + the file's
// name + ".tmp" + 6 letters or digits, or ".tmp" + 6 alone, as for names too
// long to carry), which packers and listings leave out.
bool is_atomic_temporary_name(std::string_view file_name);

// The editor's settings folder: $XDG_CONFIG_HOME/zem, else $HOME/.config/zem.
// Fails when neither variable is set.
Result<std::filesystem::path> settings_dir();

// The per-user cache folder (what may be lost and rebuilt):
// $XDG_CACHE_HOME/zem, else $HOME/.cache/zem. Fails when neither is set.
Result<std::filesystem::path> cache_dir();

// Joins a relative path that came from outside (a pack, an archive, a
// document) under `root`, refusing absolute paths, ".." components that
// climb out, and empty paths.
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative);

// ---- the inside rule ----
// A folder that came from outside (a project) is read and written only where
// it really is: no component of a path below its root may be a link that
// leads out of the root, and none may be "..". Links that stay inside are
// followed. Every writer into a project keeps to this one rule.

// Fails with "{path} leads outside {root} through a link" when a component
// of `relative` (below `root`) is a link that leads out of the root or
// cannot be followed, and with "{relative} climbs out of {root}" for "..".
// Components that do not exist yet are taken as written.
Result<void> check_inside(const std::filesystem::path& root, const std::filesystem::path& relative);

// A folder held open: what is done by name inside it happens there, even
// when the path that led to it is changed meanwhile, and never through a
// link standing at that name.
class Folder {
public:
  Folder() = default;
  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Creates the file exclusively with the bytes: true when written, false
  // when an entry of that name exists already. A failed write removes the
  // file it made; errors read "writing {path}: {cause}".
  Result<bool> create_file(std::string_view name, std::span<const unsigned char> bytes, unsigned mode = 0644) const;
  // read_file_into for a file of this folder, always with Links::Refuse.
  int read_file(std::string_view name, std::vector<unsigned char>& out, std::uint64_t limit = kNoLimit) const;
  // write_atomic's steps for a file of this folder (`inside` and
  // `make_folders` of the options do not apply here).
  Expected<void, ReplaceFailure> replace_file(std::string_view name, std::span<const unsigned char> bytes,
                                              const WriteOptions& options = {}) const;

private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Opens `relative` below `root` (the root itself when empty) as a Folder,
// keeping to the inside rule, and makes the missing folders on the way when
// `make` is set. Errors read as check_inside's, or "opening folder {path}: {cause}"
// ("creating folder {path}: {cause}").
Result<Folder> open_folder_inside(const std::filesystem::path& root, const std::filesystem::path& relative,
                                  bool make = false);

}  // namespace zem::fs
