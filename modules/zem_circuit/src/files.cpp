/*
 * Reads text files, makes folders, spells TOML keys and strings, and makes updates of a project
 * take turns. A missing file is an empty result, while other failures come back as errors.
 * ProjectUpdate holds one process-wide recursive mutex for its lifetime, and the outermost one on
 * a thread also asks for an exclusive flock on the project folder, which is what other processes
 * wait on.
 */
#include "files.hpp"
#include "zem_circuit/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_toml/write.hpp"

namespace zem_circuit::detail {
namespace {

std::recursive_mutex& update_mutex() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

zem::Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path, zem::fs::Links links) {
  std::string out;
  if (int err = zem::fs::read_file_into(path, out, zem::fs::kNoLimit, links)) {
    if (err == ENOENT) return std::optional<std::string>();
    // A negative code is the reader's own failure with its own wording; a positive one is an
    // errno.
    if (err < 0) return zem::fail("reading {}: {}", path.string(), zem::fs::read_failure_text(err));
    return zem::fail("{}", os_error_text(err));
  }
  if (zem::text::invalid_utf8_at(out)) return zem::fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(out));
}

zem::Result<void> create_folders(const std::filesystem::path& folder, unsigned mode) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return zem::fail("{}", os_error_text(EEXIST));
  }
  // The root is its own parent, so the second test ends the recursion there; a relative path ends
  // at its first part, which has no parent.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto r = create_folders(folder.parent_path(), mode); !r) return r;
  // Another process may make the folder between stat and mkdir, so EEXIST is no failure.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return zem::fail("{}", os_error_text(errno));
  // The process's umask must not widen nor narrow what was asked.
  ::chmod(folder.c_str(), mode);
  return {};
}

std::string toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key)
    bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  return bare ? std::string(key) : toml_string(key);
}

// For example, it's becomes "it's", C:\x becomes 'C:\x', and a text with both a backslash and an
// apostrophe goes to quote.
std::string toml_string(std::string_view text) {
  bool plain = true;
  bool literal_ok = true;
  for (unsigned char c : text) {
    bool control = c < 0x20 || c == 0x7F;
    if (control || c == '"' || c == '\\') plain = false;
    if ((control && c != '\t') || c == '\'') literal_ok = false;
  }
  if (!plain && !literal_ok) return zem_toml::quote(text);
  // Built by appending: g++ 12 at -O3 misreads `"x" + std::string(...)`.
  const char mark = plain ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(mark);
  out.append(text);
  out.push_back(mark);
  return out;
}

}  // namespace zem_circuit::detail

namespace zem_circuit {

// Updates nest (an uninstall writes the lock): only the outermost one of a
// thread takes the folder lock, which would otherwise wait on itself.
namespace {
thread_local int update_depth = 0;
}  // namespace

ProjectUpdate::ProjectUpdate(const std::filesystem::path& project) : guard_(detail::update_mutex()) {
  if (update_depth++ > 0) return;
  fd_ = ::open(project.empty() ? "." : project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) {
    // A signal can interrupt the wait; only then is flock tried again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

// The body runs before guard_ is destroyed, so the folder lock goes while the mutex is still held.
ProjectUpdate::~ProjectUpdate() {
  --update_depth;
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace zem_circuit
