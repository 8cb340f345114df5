// Folders held open, the inside rule for folders that came from outside,
// and the atomic replacement of a file inside an open folder.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "read_file.hpp"
#include "zem_base/fs.hpp"

namespace zem::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTemporaryAttempts = 65536;
constexpr std::string_view kTemporaryMark = ".tmp";
constexpr std::size_t kTemporaryRandom = 6;

struct ScopedFd {
  int fd = -1;
  ScopedFd() = default;
  explicit ScopedFd(int f) : fd(f) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
  void reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// The components of a path's text: no empty ones, no ".".
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) {
      std::string part = text.substr(start, slash - start);
      if (part != ".") out.push_back(std::move(part));
    }
    start = slash + 1;
  }
  return out;
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Where a path really leads once links are followed; the part that does
// not exist yet is taken as written. None when a link cannot be followed.
std::optional<std::string> real_target(const stdfs::path& p) {
  std::string path = p.empty() ? std::string(".") : p.string();
  std::vector<std::string> missing;  // trailing components that do not exist, last first
  constexpr int kMaxLinkHops = 40;   // as the kernel's own limit
  int hops = 0;
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) {
      std::string out(buf);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != '/') out.push_back('/');
        out.append(*it);
      }
      return out;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // A link to what does not exist yet leads where it points, not where it
    // stands: a folder made through it would appear there.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      char target[PATH_MAX];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
      std::string next(target, static_cast<std::size_t>(n));
      if (next.front() != '/') {
        const std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) next.insert(0, path, 0, slash + 1);
      }
      path = std::move(next);
      continue;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == 0) return std::nullopt;
    if (slash == std::string::npos) {
      missing.push_back(std::move(path));
      path = std::string(1, '.');  // not "=": GCC 12 at -O3 misreads that assignment after the move
    } else {
      missing.push_back(path.substr(slash + 1));
      path.resize(slash);
    }
  }
}

// Whether root/relative, links followed, lies under the real root.
bool really_inside(const stdfs::path& root, const std::string& relative) {
  const auto real_root = real_target(root);
  const auto real = real_target(root / relative);
  return real_root && real && is_prefix(components(*real_root), components(*real));
}

// Whether a component of root/relative is a link. Most paths have none, and
// one status call per component settles it.
bool passes_a_link(const stdfs::path& root, const std::vector<std::string>& parts) {
  std::string p = root.empty() ? std::string(".") : root.string();
  for (const std::string& part : parts) {
    p.push_back('/');
    p.append(part);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;  // nothing below exists yet
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// The parts of `relative`; none when one of them is "..".
std::optional<std::vector<std::string>> plain_parts(const stdfs::path& relative) {
  std::vector<std::string> parts = components(relative.string());
  for (const std::string& p : parts)
    if (p == "..") return std::nullopt;
  return parts;
}

int open_beneath(int root_fd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; it is safe to try again.
    if (fd >= 0 || errno != EAGAIN || attempt == 8) return static_cast<int>(fd);
  }
}

// Links followed on one way at most, as many as the kernel itself follows.
constexpr int kMaxLinks = 40;

// The folders of one way down from the root, each held open; the last is
// where the way stands. ".." goes back to the folder before, so it never
// leaves what was walked, and never goes above the root.
class Way {
public:
  explicit Way(int root_fd) { fds_.push_back(root_fd); }
  Way(const Way&) = delete;
  Way& operator=(const Way&) = delete;
  ~Way() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int here() const { return fds_.back(); }
  bool at_root() const { return fds_.size() == 1; }
  void enter(int fd) { fds_.push_back(fd); }
  void back() {
    ::close(fds_.back());
    fds_.pop_back();
  }
  void to_root() {
    while (!at_root()) back();
  }
  int release() {
    const int fd = std::exchange(fds_.back(), -1);
    return fd;
  }

private:
  std::vector<int> fds_;
};

// The parts below the root of an absolute link's target, or none when the
// target lies elsewhere. The root is known by the path it was given and by
// its real path; either is only a name here: the parts are walked from the
// root's descriptor.
std::optional<std::vector<std::string>> parts_below_root(const stdfs::path& root, const std::string& target) {
  const std::vector<std::string> parts = components(target);
  std::vector<std::vector<std::string>> names;
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(root.empty() ? stdfs::path(".") : root, ec);
  if (!ec) names.push_back(components(absolute.lexically_normal().string()));
  if (const auto real = real_target(root)) names.push_back(components(*real));
  for (const std::vector<std::string>& name : names)
    if (is_prefix(name, parts))
      return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(name.size()), parts.end());
  return std::nullopt;
}

// The folder root/relative opened one component at a time from the root's
// descriptor, never through a link by name: a link met on the way is read
// and its target walked in its place, from the root for an absolute target
// that lies inside, from the link's own folder for a relative one. Its
// descriptor, or -errno; -EXDEV when the way leaves the root.
int walk_beneath(int root_fd, const stdfs::path& root, const std::string& relative) {
  const int top = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (top < 0) return -errno;
  Way way(top);
  std::vector<std::string> todo = components(relative);  // the next part last
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == "..") {
      if (way.at_root()) return -EXDEV;
      way.back();
      continue;
    }
    const int fd = ::openat(way.here(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      way.enter(fd);
      continue;
    }
    // A link stands there (ELOOP, or ENOTDIR as O_DIRECTORY reports it),
    // or something that is no folder.
    const int err = errno;
    if (err != ELOOP && err != ENOTDIR) return -err;
    if (++links > kMaxLinks) return -ELOOP;
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(way.here(), part.c_str(), buf, sizeof buf);
    if (n < 0) return errno == EINVAL ? -err : -errno;  // EINVAL: no link, or no longer one
    if (static_cast<std::size_t>(n) >= sizeof buf) return -ENAMETOOLONG;
    const std::string target(buf, static_cast<std::size_t>(n));
    std::vector<std::string> next;
    if (target.starts_with('/')) {
      auto below = parts_below_root(root, target);
      if (!below) return -EXDEV;
      way.to_root();
      next = std::move(*below);
    } else {
      next = components(target);
    }
    todo.insert(todo.end(), next.rbegin(), next.rend());
  }
  return way.release();
}

// The folder root/relative opened for reading: its descriptor, or -errno;
// -EXDEV when the way leaves the root. The kernel resolves the path beneath
// the root's descriptor, so that nothing swapped in meanwhile can lead out;
// an absolute link (which it never follows there) and a system without
// that lookup take the walk from the root's descriptor instead, which
// holds for the same reason. Neither ever opens a path by name.
int open_existing(int root_fd, const stdfs::path& root, const std::string& relative) {
  if (relative.empty()) {
    const int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
  }
  const int fd = open_beneath(root_fd, relative);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err != EXDEV && err != ELOOP && err != ENOSYS && err != EPERM) return -err;
  return walk_beneath(root_fd, root, relative);
}

// The folder opened, and the missing ones on the way made when `make` is set.
int open_or_make(const stdfs::path& root, const std::vector<std::string>& parts, bool make) {
  const char* top = root.empty() ? "." : root.c_str();
  ScopedFd root_fd(::open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.fd < 0 && errno == ENOENT && make) {
    // The root is the caller's own folder; it may not exist yet.
    std::error_code ec;
    stdfs::create_directories(root, ec);
    if (ec) return -ec.value();
    root_fd.reset(::open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (root_fd.fd < 0) return -errno;
  const int fd = open_existing(root_fd.fd, root, joined(parts));
  if (fd != -ENOENT || !make) return fd;
  ScopedFd current(::fcntl(root_fd.fd, F_DUPFD_CLOEXEC, 0));
  if (current.fd < 0) return -errno;
  std::vector<std::string> prefix;
  for (const std::string& part : parts) {
    prefix.push_back(part);
    int next = open_existing(root_fd.fd, root, joined(prefix));
    if (next == -ENOENT) {
      // Made inside the folder already opened, so a new folder can only
      // appear where the check above looked.
      if (::mkdirat(current.fd, part.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
      next = open_existing(root_fd.fd, root, joined(prefix));
    }
    if (next < 0) return next;
    current.reset(next);
  }
  return current.release();
}

// The parts of `path` below `root`, compared as written; none when `path`
// does not lie below it or climbs back with "..".
std::optional<std::vector<std::string>> parts_below(const stdfs::path& root, const stdfs::path& path) {
  const std::vector<std::string> top = components(root.string());
  std::vector<std::string> all = components(path.string());
  const bool absolute = path.is_absolute();
  if (absolute != root.is_absolute() || !is_prefix(top, all)) return std::nullopt;
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(top.size()));
  for (const std::string& p : all)
    if (p == "..") return std::nullopt;
  return all;
}

std::string random_letters() {
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, kTemporaryLetters.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) out += kTemporaryLetters[pick(rd)];
  return out;
}

// What a temporary of `name` is called before its random letters: the name
// when it fits within the system's limit on names.
std::string temporary_prefix(std::string_view name) {
  std::string prefix = fmt::format(".{}{}", name, kTemporaryMark);
  if (prefix.size() + kTemporaryRandom > NAME_MAX) prefix = std::string(kTemporaryMark);
  return prefix;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Removes the temporaries of one file that earlier writes left behind (a
// crash between creating and renaming). A writer holds a lock on its
// temporary from creation to rename, so one that can be locked is stale.
void remove_stale_temporaries(int dir_fd, const std::string& prefix) {
  if (prefix == kTemporaryMark) return;  // such names say nothing of their file
  const int list_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n(entry->d_name);
    if (n.size() != prefix.size() + kTemporaryRandom || !n.starts_with(prefix)) continue;
    if (n.substr(prefix.size()).find_first_not_of(kTemporaryLetters) != std::string_view::npos) continue;
    stale.emplace_back(n);
  }
  ::closedir(dir);
  for (const std::string& n : stale) {
    ScopedFd fd(::openat(dir_fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0 || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd.fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::fstatat(dir_fd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) (void)::unlinkat(dir_fd, n.c_str(), 0);
  }
}

// Opens a new, exclusive, locked temporary in the folder; fills `tmp` with
// its name. A temporary removed by another writer's clean-up between its
// creation and its lock is given up for a new one.
int open_temporary(int dir_fd, const std::string& prefix, std::string& tmp) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    tmp = prefix + random_letters();
    const int fd = ::openat(dir_fd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> Folder::create_file(std::string_view name, std::span<const unsigned char> bytes, unsigned mode) const {
  const stdfs::path where = path_ / name;
  if (auto refusal = detail::nul_refusal(name))
    return fail(Error(*refusal).context(fmt::format("writing {}", shown(where.native()))));
  if (!plain_name(name)) return fail(Error(std::strerror(EINVAL)).context(fmt::format("writing {}", where.string())));
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(Error(std::strerror(errno)).context(fmt::format("writing {}", where.string())));
  }
  int err = detail::write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    (void)::unlinkat(fd_, n.c_str(), 0);
    return fail(Error(std::strerror(err)).context(fmt::format("writing {}", where.string())));
  }
  return true;
}

int Folder::read_file(std::string_view name, std::vector<unsigned char>& out, std::uint64_t limit) const {
  out.clear();
  if (!plain_name(name)) return EINVAL;
  return detail::read_opened(::openat(fd_, std::string(name).c_str(), detail::kNoLinkFlags), fd_, std::string(name),
                             out, limit, Links::Refuse);
}

Expected<void, ReplaceFailure> Folder::replace_file(std::string_view name, std::span<const unsigned char> bytes,
                                                    const WriteOptions& options) const {
  const std::string prefix = temporary_prefix(name);
  if (!plain_name(name))
    return std::unexpected(ReplaceFailure{ReplaceStep::CreateTemporary, EINVAL, path_ / (prefix + random_letters())});
  const std::string target(name);
  unsigned mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (struct stat st{}; ::fstatat(fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  std::string tmp;
  ScopedFd fd(open_temporary(fd_, prefix, tmp));
  if (fd.fd < 0) {
    const int err = errno;
    return std::unexpected(ReplaceFailure{
        err == EEXIST ? ReplaceStep::TooManyTemporaries : ReplaceStep::CreateTemporary, err, path_ / tmp});
  }
  auto abandon = [&](ReplaceStep step, int err) {
    (void)::unlinkat(fd_, tmp.c_str(), 0);
    return std::unexpected(ReplaceFailure{step, err, path_ / tmp});
  };
  if (::fchmod(fd.fd, static_cast<mode_t>(mode)) != 0) return abandon(ReplaceStep::WriteTemporary, errno);
  if (int err = detail::write_all(fd.fd, bytes)) return abandon(ReplaceStep::WriteTemporary, err);
  if (::fsync(fd.fd) != 0) return abandon(ReplaceStep::WriteTemporary, errno);
  // Still locked while it is renamed, so no clean-up takes it for stale.
  if (::renameat(fd_, tmp.c_str(), fd_, target.c_str()) != 0) return abandon(ReplaceStep::Rename, errno);
  (void)::close(fd.release());
  // The rename itself lasts a crash only once the folder is flushed.
  (void)::fsync(fd_);
  remove_stale_temporaries(fd_, prefix);
  return {};
}

// The folder root/relative names, as the inside rule reads it: a relative
// name that starts with "/" still lies below the root.
stdfs::path below(const stdfs::path& root, const std::vector<std::string>& parts) {
  return parts.empty() ? root : root / joined(parts);
}

Result<void> check_inside(const stdfs::path& root, const stdfs::path& relative) {
  for (const stdfs::path* p : {&root, &relative})
    if (auto refusal = detail::nul_refusal(p->native())) return fail(Error(*refusal));
  const auto parts = plain_parts(relative);
  if (!parts) return fail("{} climbs out of {}", relative.string(), root.string());
  if (passes_a_link(root, *parts) && !really_inside(root, joined(*parts)))
    return fail("{} leads outside {} through a link", below(root, *parts).string(), root.string());
  return {};
}

Result<Folder> open_folder_inside(const stdfs::path& root, const stdfs::path& relative, bool make) {
  for (const stdfs::path* p : {&root, &relative})
    if (auto refusal = detail::nul_refusal(p->native()))
      return fail(Error(*refusal).context(fmt::format("{} folder {}", make ? "creating" : "opening",
                                                      shown((root / relative.relative_path()).native()))));
  const auto parts = plain_parts(relative);
  if (!parts) return fail("{} climbs out of {}", relative.string(), root.string());
  const stdfs::path where = below(root, *parts);
  const int fd = open_or_make(root, *parts, make);
  if (fd == -EXDEV) return fail("{} leads outside {} through a link", where.string(), root.string());
  if (fd < 0)
    return fail(
        Error(std::strerror(-fd)).context(fmt::format("{} folder {}", make ? "creating" : "opening", where.string())));
  return Folder(fd, where);
}

Expected<void, ReplaceFailure> replace_file(const stdfs::path& path, std::span<const unsigned char> bytes,
                                            WriteOptions options) {
  const stdfs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  auto unopened = [&](int err) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::CreateTemporary, err, folder / (temporary_prefix(name) + random_letters())});
  };
  if (detail::nul_refusal(path.native()) || detail::nul_refusal(options.inside.native())) return unopened(EINVAL);
  int fd = -1;
  if (options.inside.empty()) {
    if (options.make_folders && !folder.empty()) {
      std::error_code ec;
      stdfs::create_directories(folder, ec);
      if (ec) return unopened(ec.value());
    }
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unopened(errno);
  } else {
    const auto parts = parts_below(options.inside, folder);
    if (!parts) return unopened(EXDEV);
    fd = open_or_make(options.inside, *parts, options.make_folders);
    if (fd < 0) return unopened(-fd);
  }
  return Folder(fd, folder).replace_file(name, bytes, options);
}

}  // namespace zem::fs
