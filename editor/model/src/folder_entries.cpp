/*
 * Moves or copies the entries of one folder into another, giving the main file a new name on the
 * way. Both operations use the same walk and differ only in the step applied to each entry: a
 * rename, or a copy through file descriptors. The main file goes last, so it appears under its new
 * name only after the side files have arrived. The first error ends the walk, and entries already
 * transferred stay where they are.
 */
#include "zem_editor_model/folder_entries.hpp"

#include "fd_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

zem::Error system_error(int err) { return zem::Error(std::strerror(err)); }

// The components that name something: repeated separators and "." add
// nothing to a path.
std::vector<fs::path> named_components(const fs::path& p) {
  // "a//b/./c/" gives a, b, c. The comparison is purely textual: ".." and links are not resolved.
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

// Same path: the same bytes, or the same components written another way.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || named_components(a) == named_components(b);
}

using Transfer = std::function<zem::Result<void>(const fs::path& from, const fs::path& to)>;

// The one walk both operations share: side files first, in listing order,
// then the main file under its new name.
zem::Result<void> transfer_entries(const FolderEntries& request, const Transfer& transfer) {
  std::error_code ec;
  fs::directory_iterator it(request.folder, ec);
  if (ec) return zem::fail(zem::Error(ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return zem::fail(zem::Error(ec.message()));
    const fs::path path = request.folder / it->path().filename();
    // Taken here, the main file would arrive under its old name, and a move would leave nothing
    // for the last step.
    if (same_path(path, request.source)) continue;
    if (auto moved = transfer(path, request.destination / it->path().filename()); !moved) return moved;
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop, so the
  // error has to be looked at again here.
  if (ec) return zem::fail(zem::Error(ec.message()));
  return transfer(request.source, request.destination / request.file_name);
}

class Fd {
public:
  // Takes ownership of the descriptor. A negative one from a failed open is accepted and never
  // closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

zem::Result<void> copy_regular_file(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW and the check on the open descriptor: a link or a special
  // file in the staging folder never reaches the destination.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
  if (in.get() < 0) {
    // O_NOFOLLOW reports a link as ELOOP, which gets the same message as other special files.
    if (errno == ELOOP) return zem::fail("{} is not a regular file", from.filename().string());
    return zem::fail(system_error(errno));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return zem::fail(system_error(errno));
  if (!S_ISREG(st.st_mode)) return zem::fail("{} is not a regular file", from.filename().string());
  // An existing file is emptied and overwritten. The mode is 0666 less the umask, not the source's
  // own.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return zem::fail(system_error(errno));
  if (auto copied = detail::copy_descriptor(in.get(), out.get()); !copied) return copied;
  // Closing can report a late write error that the destructor would swallow. Releasing first keeps
  // the destructor from closing the number twice.
  if (::close(out.release()) != 0) return zem::fail(system_error(errno));
  return {};
}

}  // namespace

// Starts at both current offsets and leaves both descriptors open for the caller.
zem::Result<void> detail::copy_descriptor(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zem::fail(system_error(errno));
    if (n == 0) return {};
    // A write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return zem::fail(system_error(errno));
      done += w;
    }
  }
}

// A rename works only within one filesystem, and it takes a subfolder along whole.
zem::Result<void> move_folder_entries(const FolderEntries& request) {
  return transfer_entries(request, [](const fs::path& from, const fs::path& to) -> zem::Result<void> {
    if (::rename(from.c_str(), to.c_str()) != 0) return zem::fail(system_error(errno));
    return {};
  });
}

// A subfolder stops the copy with an error, since only regular files pass.
zem::Result<void> copy_folder_entries(const FolderEntries& request) {
  return transfer_entries(request, copy_regular_file);
}

}  // namespace zem_editor
