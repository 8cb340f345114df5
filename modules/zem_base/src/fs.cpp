#include "zem_base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zem::fs {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// 0, or the errno of the failed write.
int write_all(int fd, std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

namespace {

template <class Buffer>
int read_whole(const std::filesystem::path& path, Buffer& out, std::uint64_t limit) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  int result = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > limit) {
      result = kFileTooLarge;
      break;
    }
  }
  ::close(fd);
  return result;
}

template <class Buffer>
Result<Buffer> read_worded(const std::filesystem::path& path) {
  Buffer out;
  if (int err = read_whole(path, out, std::numeric_limits<std::uint64_t>::max()))
    return fail(Error(errno_text(err)).context(fmt::format("reading {}", path.string())));
  return out;
}

}  // namespace

int read_file_into(const std::filesystem::path& path, std::string& out, std::uint64_t limit) {
  return read_whole(path, out, limit);
}
int read_file_into(const std::filesystem::path& path, std::vector<unsigned char>& out, std::uint64_t limit) {
  return read_whole(path, out, limit);
}

Result<std::vector<unsigned char>> read_bytes(const std::filesystem::path& path) {
  return read_worded<std::vector<unsigned char>>(path);
}

Result<std::string> read_text(const std::filesystem::path& path) { return read_worded<std::string>(path); }

namespace {

constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTemporaryAttempts = 65536;

// Opens a new, exclusive temporary beside `path`; fills `tmp` with its name.
int open_temporary(const std::filesystem::path& path, std::filesystem::path& tmp) {
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, kTemporaryLetters.size() - 1);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kTemporaryLetters[pick(rd)];
    tmp = path.parent_path() / name;
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool is_atomic_temporary_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  return name.substr(4).find_first_not_of(kTemporaryLetters) == std::string_view::npos;
}

Expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                            WriteOptions options) {
  unsigned mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  std::filesystem::path tmp;
  int fd = open_temporary(path, tmp);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(
        ReplaceFailure{err == EEXIST ? ReplaceStep::TooManyTemporaries : ReplaceStep::CreateTemporary, err, tmp});
  }
  auto abandon = [&](ReplaceStep step, int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(ReplaceFailure{step, err, tmp});
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    return abandon(ReplaceStep::WriteTemporary, err);
  }
  if (int err = write_all(fd, bytes)) {
    ::close(fd);
    return abandon(ReplaceStep::WriteTemporary, err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return abandon(ReplaceStep::WriteTemporary, err);
  }
  if (::close(fd) != 0) return abandon(ReplaceStep::WriteTemporary, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(ReplaceStep::Rename, errno);
  return {};
}

Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          WriteOptions options) {
  auto r = replace_file(path, bytes, options);
  if (!r) return fail(Error(errno_text(r.error().error)).context(fmt::format("writing {}", path.string())));
  return {};
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view text, WriteOptions options) {
  return write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), options);
}

Result<std::filesystem::path> settings_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::filesystem::path(x) / "zem";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config" / "zem";
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty()) return fail("empty path");
  std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return fail("path {} is absolute", relative);
  if (relative.find('\\') != std::string_view::npos) return fail("path {} contains a backslash", relative);
  int depth = 0;
  for (const auto& part : rel) {
    if (part == "..") {
      if (--depth < 0) return fail("path {} leaves its folder", relative);
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return root / rel.lexically_normal();
}

}  // namespace zem::fs
