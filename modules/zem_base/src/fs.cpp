/*
 * Reads whole files, writes them through replace_file, and works out Zem's per-user folders and
 * paths below a root. Reads run from read_whole into detail::read_opened, which reports an int: 0,
 * an errno value or a special code such as kIsLink. read_file_into passes that int on, while
 * read_worded turns it into an Error naming the path. Paths holding a NUL are refused before they
 * reach a system call, since a C string would end at the NUL and name something else.
 */
#include "zem_base/fs.hpp"

#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zem::fs {

std::string shown(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

namespace detail {

// Quotes just the component around the first NUL, or gives nullopt when there is none. For a/b, a
// NUL, then c/d, the NUL is at 3 and the slashes around it at 1 and 5, so characters 2 to 4 are
// quoted.
std::optional<std::string> nul_refusal(std::string_view path) {
  const std::size_t at = path.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t slash = path.rfind('/', at);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t end = std::min(path.find('/', at), path.size());
  return fmt::format("the name \"{}\" holds a NUL character", shown(path.substr(start, end - start)));
}

// One write may take fewer bytes than asked, so the loop resumes at done until all are out. On
// failure the errno value comes back and some bytes may already be written; empty input returns 0
// without a write.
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

// Takes ownership of fd and closes it on each path. A negative fd is accepted, so callers can pass
// the result of open directly and leave errno to be read here. dir_fd and name serve only to find
// out why an open failed. After a failed read, out may still hold the bytes read so far.
template <class Buffer>
int read_opened(int fd, int dir_fd, const std::string& name, Buffer& out, std::uint64_t limit, Links links) {
  out.clear();
  if (fd < 0) {
    // Saved first, because the fstatat below can overwrite errno. ELOOP alone does not prove that
    // the last component is a link, hence the second look at the name itself.
    const int err = errno;
    struct stat st {};
    if (links == Links::Refuse && err == ELOOP && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return kIsLink;
    return err;
  }
  if (links == Links::Refuse) {
    // Checks the opened descriptor rather than the name, so the answer holds for the very file
    // that is read, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
    }
  }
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
    // Tested after the append, so a file of exactly limit bytes passes and one byte more fails;
    // out can overshoot the limit by up to one buffer.
    if (out.size() > limit) {
      result = kFileTooLarge;
      break;
    }
  }
  ::close(fd);
  return result;
}

// The template's body is visible only in this file, so the buffer types other files use must be
// instantiated here; a new one needs its own line.
template int read_opened(int, int, const std::string&, std::string&, std::uint64_t, Links);
template int read_opened(int, int, const std::string&, std::vector<unsigned char>&, std::uint64_t, Links);

}  // namespace detail

namespace {

std::string errno_text(int err) { return std::strerror(err); }

template <class Buffer>
int read_whole(const std::filesystem::path& path, Buffer& out, std::uint64_t limit, Links links) {
  if (detail::nul_refusal(path.native())) {
    out.clear();
    return EINVAL;
  }
  const int flags = links == Links::Refuse ? detail::kNoLinkFlags : O_RDONLY | O_CLOEXEC;
  return detail::read_opened(::open(path.c_str(), flags), AT_FDCWD, path.string(), out, limit, links);
}

template <class Buffer>
Result<Buffer> read_worded(const std::filesystem::path& path) {
  Buffer out;
  // read_whole would refuse a NUL too, but only as EINVAL; asking first lets the error quote the
  // offending name.
  if (auto refusal = detail::nul_refusal(path.native()))
    return fail(Error(*refusal).context(fmt::format("reading {}", shown(path.native()))));
  if (int err = read_whole(path, out, std::numeric_limits<std::uint64_t>::max(), Links::Follow))
    return fail(Error(errno_text(err)).context(fmt::format("reading {}", path.string())));
  return out;
}

}  // namespace

int read_file_into(const std::filesystem::path& path, std::string& out, std::uint64_t limit, Links links) {
  return read_whole(path, out, limit, links);
}
int read_file_into(const std::filesystem::path& path, std::vector<unsigned char>& out, std::uint64_t limit,
                   Links links) {
  return read_whole(path, out, limit, links);
}

std::string read_failure_text(int result) {
  switch (result) {
    case kFileTooLarge:
      return "the file is too large";
    case kIsLink:
      return "it is a link, and Zem reads a file it rewrites only where it really is";
    case kNotRegular:
      return "it is not a regular file";
    default:
      return errno_text(result);
  }
}

Result<std::vector<unsigned char>> read_bytes(const std::filesystem::path& path) {
  return read_worded<std::vector<unsigned char>>(path);
}

Result<std::string> read_text(const std::filesystem::path& path) { return read_worded<std::string>(path); }

// Matches the names that temporary_prefix and random_letters produce together. ".tmpAb12Cd" (10
// characters) is the short form for overlong names, and ".a.tmpAb12Cd" (12) the usual one. Eleven
// characters would leave no file name between the two dots, so that length is refused.
bool is_atomic_temporary_name(std::string_view name) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kTail = 10;  // ".tmp" and six letters or digits
  if (name.size() < kTail || !name.starts_with('.')) return false;
  const std::string_view tail = name.substr(name.size() - kTail);
  if (!tail.starts_with(".tmp") || tail.substr(4).find_first_not_of(kLetters) != std::string_view::npos) return false;
  // ".tmp" alone, or a dot, the file's name, then the tail.
  return name.size() == kTail || name.size() > kTail + 1;
}

Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          WriteOptions options) {
  for (const std::string& text : {path.native(), options.inside.native()})
    if (auto refusal = detail::nul_refusal(text))
      return fail(Error(*refusal).context(fmt::format("writing {}", shown(path.native()))));
  // Taken before options is moved into replace_file, because the error text below still needs
  // them.
  const bool inside = !options.inside.empty();
  const std::string root = options.inside.string();
  auto r = replace_file(path, bytes, std::move(options));
  if (!r) {
    // With an inside folder set, replace_file reports a way out of it as EXDEV, whose system text
    // would mislead here.
    Error cause(r.error().error == EXDEV && inside
                    ? fmt::format("{} leads outside {} through a link", path.parent_path().string(), root)
                    : errno_text(r.error().error));
    return fail(std::move(cause).context(fmt::format("writing {}", path.string())));
  }
  return {};
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view text, WriteOptions options) {
  return write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                      std::move(options));
}

// A variable set to an empty string counts as unset: with XDG_CONFIG_HOME empty and HOME=/home/u
// the result is /home/u/.config/zem. The folder is only named, not created.
Result<std::filesystem::path> settings_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::filesystem::path(x) / "zem";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config" / "zem";
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

Result<std::filesystem::path> cache_dir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::filesystem::path(x) / "zem";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".cache" / "zem";
  return fail("neither XDG_CACHE_HOME nor HOME is set");
}

// Works on the text alone and never consults the file system, so links are not noticed;
// check_inside is the function that follows them.
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty()) return fail("empty path");
  std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return fail("path {} is absolute", relative);
  if (relative.find('\\') != std::string_view::npos) return fail("path {} contains a backslash", relative);
  // Counts how far below root the path stands after each part, so a climb is caught even if later
  // parts come back. "a/../b" goes 1, 0, 1 and gives root/b; "a/../../b" reaches -1 and fails.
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
