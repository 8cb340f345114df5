/*
 * Reads, writes and lists a project's files, either under a root folder on disk or in a pack held
 * in memory. Reads and existence tests ask pack_entry first, and when a pack is present its answer
 * is final, so a missing entry never falls back to the disk. Disk paths pass through resolve,
 * which refuses ".." in the text and then links that lead out of the root. With a pack, writes are
 * refused and no modification times are given.
 */
#include "zem_resource/resources.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "file.hpp"
#include "zem_base/fs.hpp"
#include "zem_resource/text.hpp"

namespace zem_resource {
namespace stdfs = std::filesystem;
namespace {

// Cleaning common to pack lookups and resolution: white space around the
// path and every leading "/" go.
std::string_view clean(std::string_view path) {
  path = text::trim_white_space(path);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// Non-empty components of a path's text, so that doubled and trailing "/"
// make no difference.
std::vector<std::string> components(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With "/a//b/" the empty pieces are skipped and the result is "a", "b". The bound includes
  // s.size(), where find gives npos and the empty tail adds nothing.
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    if (slash > start) out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  // The size test comes first, as std::equal would otherwise read past the end of a shorter second
  // list. Whole components are compared, so /p/game is no prefix of /p/games.
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

}  // namespace

// ---- pack and paths ----

PackLookup Resources::pack_entry(std::string_view path) const {
  // The empty span is only a filler: callers must test loaded before they look at entry.
  if (!pack_) return PackLookup{false, std::span<const unsigned char>()};
  std::string name(clean(path));
  std::replace(name.begin(), name.end(), '\\', '/');
  auto it = pack_->entries.find(name);
  if (it == pack_->entries.end()) return PackLookup{true, zem::fail("reading {}: not in the game files", path)};
  return PackLookup{true, std::span<const unsigned char>(it->second)};
}

namespace {

// The project path as a path relative to the root; ".." never passes.
zem::Result<stdfs::path> relative_of(std::string_view path) {
  std::string cleaned(clean(path));
  stdfs::path rel;
  for (const std::string& part : components(cleaned)) {
    if (part == ".") continue;
    // Refused outright, not folded, so a/../b fails although it would stay inside.
    if (part == "..") return zem::fail("resource path `{}` must stay inside the project", cleaned);
    // A part never contains "/", so appending cannot replace rel with an absolute path. The text
    // "/a/./b" gives a/b, and an empty path gives an empty result, which means the root itself.
    rel /= part;
  }
  return rel;
}

}  // namespace

zem::Result<stdfs::path> Resources::resolve(std::string_view path) const {
  auto rel = relative_of(path);
  if (!rel) return zem::fail(std::move(rel));
  // Symbolic links inside the project must not lead out of it either; one
  // that cannot be followed (a loop, no permission) is refused too.
  if (!zem::fs::check_inside(root_, *rel))
    return zem::fail("resource path `{}` must stay inside the project", clean(path));
  return root_ / *rel;
}

std::optional<std::string> Resources::relative_path(const stdfs::path& fs_path) const {
  auto root_parts = components(root_.string());
  auto parts = components(fs_path.string());
  // The match is on text, with no look at the disk. Under root /p/game, /p/game/a//b.png gives
  // a/b.png, /p/game gives an empty string and /p/other gives nothing.
  if (!is_prefix(root_parts, parts)) return std::nullopt;
  std::string out;
  for (std::size_t k = root_parts.size(); k < parts.size(); ++k) {
    if (!out.empty()) out += '/';
    out += text::lossy_utf8(parts[k]);
  }
  return out;
}

// ---- reading ----

zem::Result<std::vector<unsigned char>> Resources::read_bytes(std::string_view path) const {
  if (auto found = pack_entry(path); found.loaded) {
    if (!found.entry) return zem::fail(std::move(found.entry));
    return std::vector<unsigned char>(found.entry->begin(), found.entry->end());
  }
  auto file = resolve(path);
  if (!file) return zem::fail(std::move(file));
  auto bytes = file::read_regular(*file);
  if (!bytes) return zem::fail(std::move(bytes), fmt::format("reading {}", path));
  return bytes;
}

zem::Result<std::string> Resources::read_text(std::string_view path) const {
  if (auto found = pack_entry(path); found.loaded) {
    if (!found.entry) return zem::fail(std::move(found.entry));
    std::string_view chars = text::as_chars(*found.entry);
    // The pack's bytes are checked in place and copied once, on success. For "ab" followed by a
    // 0xFF byte the index reported is 2.
    if (auto bad = text::invalid_utf8_at(chars))
      return std::unexpected(zem::Error::format("invalid utf-8 sequence from index {}", *bad)
                                 .context(fmt::format("{} is not UTF-8 text", path)));
    return std::string(chars);
  }
  auto bytes = read_bytes(path);
  if (!bytes) return zem::fail(std::move(bytes));
  std::string_view chars = text::as_chars(*bytes);
  if (text::invalid_utf8_at(chars))
    return std::unexpected(zem::Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", path)));
  return std::string(chars);
}

zem::Result<Image> Resources::read_image(std::string_view path) const {
  auto bytes = read_bytes(path);
  if (!bytes) return zem::fail(std::move(bytes));
  auto image = decode_image(*bytes);
  if (!image) return zem::fail(std::move(image), fmt::format("decoding image {}", path));
  return image;
}

// ---- writing ----

zem::Result<void> Resources::write(std::string_view path, std::span<const unsigned char> bytes) const {
  if (pack_) return zem::fail("can't write {}: the game's files are read-only", path);
  auto file = resolve(path);
  if (!file) return zem::fail(std::move(file));
  // The folders are opened and made under the same rule, so that a link put
  // in place after the check cannot lead the write out either.
  auto folder = zem::fs::open_folder_inside(root_, relative_of(path)->parent_path(), true);
  if (!folder) return zem::fail(zem::Error(folder.error().message()));
  if (auto r = folder->replace_file(file->filename().string(), bytes); !r)
    return zem::fail(zem::Error(std::strerror(r.error().error)).context(fmt::format("writing {}", path)));
  return {};
}

zem::Result<void> Resources::write(std::string_view path, std::string_view text) const {
  return write(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// ---- tests and listings ----

bool Resources::exists(std::string_view path) const {
  if (auto found = pack_entry(path); found.loaded) return found.entry.has_value();
  auto file = resolve(path);
  if (!file) return false;
  std::error_code ec;
  return stdfs::is_regular_file(*file, ec);
}

std::optional<TimeStamp> Resources::modified_secs(std::string_view path) const {
  if (pack_) return std::nullopt;
  auto file = resolve(path);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds are kept too, so two saves within one second can be told apart where the file
  // system records them.
  return TimeStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

namespace {

// The text after the last "." of the last component; none for names
// without one, ".hidden" and "..".
std::optional<std::string_view> extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A trailing dot gives an empty extension, not a missing one, and a.b/c has none because the
  // folder part was cut first.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool accepts(std::optional<std::string_view> wanted, std::string_view path) {
  if (!wanted) return true;
  auto ext = extension_of(path);
  // The comparison is case-sensitive and without the dot: wanted is png, not .png.
  return ext && *ext == *wanted;
}

}  // namespace

std::vector<std::string> Resources::files_with_extension(std::optional<std::string_view> extension) const {
  std::vector<std::string> out;
  if (pack_) {
    for (const auto& [name, bytes] : pack_->entries)
      if (accepts(extension, name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<stdfs::path> stack{root_.empty() ? stdfs::path(".") : root_};
  bool at_root = true;
  while (!stack.empty()) {
    stdfs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = text::lossy_utf8(it->path().filename().string());
      if (name.starts_with('.') || name == "build" || name == "target") continue;
      std::error_code type_ec;
      // symlink_status does not follow links, so a link is neither folder nor file here; the walk
      // cannot loop or leave the root through one.
      stdfs::file_status st = it->symlink_status(type_ec);
      if (type_ec) continue;
      // For an empty root the walk starts at ".", whose entries read ./a; the bare name keeps "./"
      // out of the listing. Deeper folders are pushed without it, so only the first one needs
      // this.
      stdfs::path entry = at_root && root_.empty() ? it->path().filename() : it->path();
      if (stdfs::is_directory(st)) {
        std::error_code p_ec;
        // The root never gets this test, since it was put on the stack directly; otherwise the
        // project's own file would end the walk.
        if (stdfs::is_regular_file(entry / kProjectFileName, p_ec)) continue;  // another project
        stack.push_back(entry);
      } else if (stdfs::is_regular_file(st)) {
        auto rel = relative_path(entry);
        if (rel && accepts(extension, *rel)) out.push_back(*rel);
      }
    }
    at_root = false;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool file_stamp_eq(const Resources& a, const Resources& b) {
  // Comparing components makes /p/game/ equal to /p/game; the direct comparison first spares the
  // splitting when the roots already match.
  bool same_root = a.root() == b.root() || components(a.root().string()) == components(b.root().string());
  return same_root && a.pack() == b.pack();
}

}  // namespace zem_resource
