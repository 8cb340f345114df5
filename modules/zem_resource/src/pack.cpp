/*
 * Turns a project folder into one game pack buffer and reads such a buffer back. Writing walks the
 * tree for pairs of pack name and path, sorts and checks them, then appends the magic, a file
 * count and one record per file: name length, name, data length, data. Reading takes the same
 * layout apart, testing the bytes left before each field, and gives entries keyed by name. The
 * count and the lengths are 32-bit, low byte first, so the two sides must change together.
 */
#include "zem_resource/pack.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "file.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_resource/text.hpp"

namespace zem_resource {
namespace stdfs = std::filesystem;
namespace {

// A trailing slash yields an empty last part; dropping it makes "a/b/" and "a/b" compare equal.
std::vector<stdfs::path> parts_of(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

// Compares whole parts, not characters: "/a/b" holds "/a/b/c" but not "/a/bc". A path is inside
// itself. Links are not resolved here, so both paths should be real ones.
bool inside(const stdfs::path& ancestor, const stdfs::path& p) {
  auto a = parts_of(ancestor), b = parts_of(p);
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool same_path(const stdfs::path& a, const stdfs::path& b) { return a == b || parts_of(a) == parts_of(b); }

// Gives nothing when the path does not exist or cannot be resolved.
std::optional<stdfs::path> full_path(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// State shared by all levels of one recursive walk; `out` refers to the caller's list.
struct Walk {
  stdfs::path real_project;
  std::vector<std::pair<stdfs::path, bool>> leave_out;  // full path, names a regular file
  std::vector<PackFile>& out;
  // Real paths of the folders from the project down to the current one.
  std::vector<stdfs::path> ancestors;
};

// A file entry matches that file alone, a folder entry everything below it as well.
bool left_out(const Walk& w, const stdfs::path& real) {
  for (const auto& [path, is_file] : w.leave_out)
    if (is_file ? same_path(real, path) : inside(path, real)) return true;
  return false;
}

// Walks `folder`, whose entries are named `prefix` + name in the pack.
zem::Result<void> walk(Walk& w, const stdfs::path& folder, const std::string& prefix) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(zem::Error(ec.message()).context(fmt::format("reading {}", folder.string())));
  // Folder listings come in no particular order; sorting keeps errors stable.
  std::vector<stdfs::directory_entry> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end());
  for (const stdfs::directory_entry& e : entries) {
    const stdfs::path& entry = e.path();
    std::string name = text::lossy_utf8(entry.filename().string());
    // These names are skipped at every depth, for files as well as folders.
    if (name.starts_with('.') || name == "build" || name == "target" || name == "export") continue;

    // Only a link needs resolving; anything else lies where its folder does.
    std::error_code lec;
    bool is_link = e.is_symlink(lec);
    // The last ancestor is the real path of the current folder, so the list must never be empty
    // here.
    std::optional<stdfs::path> real = is_link ? full_path(entry) : std::optional(w.ancestors.back() / entry.filename());
    // Tested before the check for links leading outside, so leaving such a link out avoids the
    // error.
    if (real && left_out(w, *real)) continue;
    // A link may lead anywhere; only what stays inside the project is packed.
    if (real && !inside(w.real_project, *real))
      return zem::fail("can't pack {}: it is a link that leads outside the project", entry.string());

    std::error_code sec;
    if (is_link ? stdfs::is_directory(entry, sec) : e.is_directory(sec)) {
      // A link in /p/a to /p would recurse without end; /p is among the ancestors, so it is
      // caught. A link to a sibling folder passes, and its files are packed under both names.
      for (const stdfs::path& a : w.ancestors)
        if (real && same_path(a, *real))
          return zem::fail("can't pack {}: it is a link back to a folder above it", entry.string());
      w.ancestors.push_back(real.value_or(entry));
      auto r = walk(w, entry, prefix + name + "/");
      // Popped before the result is looked at, so the list matches the current folder again on
      // either outcome.
      w.ancestors.pop_back();
      if (!r) return r;
      continue;
    }
    w.out.push_back(PackFile{prefix + name, entry});
  }
  return {};
}

// Low byte first: 258 is stored as 2, 1, 0, 0.
void put_u32(std::vector<unsigned char>& buf, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) buf.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

}  // namespace

// Appends to `out` without clearing it, and a failure can leave files already found in it. The
// paths in `leave_out` are compared as given with real paths, so the caller resolves them first.
zem::Result<void> collect_pack_files(const stdfs::path& project, const stdfs::path& folder,
                                     std::span<const stdfs::path> leave_out, std::vector<PackFile>& out) {
  auto real_project = full_path(project);
  if (!real_project) {
    // The first attempt dropped its error code; resolving again recovers the message.
    std::error_code ec;
    (void)stdfs::canonical(project, ec);
    return std::unexpected(zem::Error(ec.message()).context(fmt::format("reading {}", project.string())));
  }
  Walk w{*real_project, {}, out, {}};
  for (const stdfs::path& p : leave_out) {
    std::error_code ec;
    w.leave_out.emplace_back(p, stdfs::is_regular_file(p, ec));
  }
  // The folders from the project down to `folder` are the walk's ancestors,
  // and the pack names of its entries start with its path in the project.
  stdfs::path real_folder = full_path(folder).value_or(folder);
  // Climbs from the folder to the project, inserting at the front: /p/a/b in /p gives /p, /p/a,
  // /p/a/b.
  for (stdfs::path p = real_folder; inside(*real_project, p); p = p.parent_path()) {
    w.ancestors.insert(w.ancestors.begin(), p);
    if (same_path(p, *real_project) || p == p.parent_path()) break;
  }
  // A folder whose real path lies outside the project collects no ancestors, yet the walk needs
  // one.
  if (w.ancestors.empty()) w.ancestors.push_back(real_folder);
  std::string prefix;
  for (const auto& part : folder.lexically_relative(project)) {
    // The project itself is "." relative to itself and must give an empty prefix; /p/a/b in /p
    // gives "a/b/".
    if (part == ".") continue;
    prefix += text::lossy_utf8(part.string()) + "/";
  }
  return walk(w, folder, prefix);
}

zem::Result<std::vector<unsigned char>> write_game_pack(const stdfs::path& project,
                                                        std::span<const stdfs::path> leave_out) {
  std::vector<stdfs::path> resolved;
  for (const stdfs::path& p : leave_out)
    if (auto full = full_path(p)) resolved.push_back(*full);

  std::vector<PackFile> files;
  if (auto r = collect_pack_files(project, project, resolved, files); !r) return zem::fail(std::move(r));
  // Sorting by name puts equal names side by side, which the duplicate check below relies on. The
  // path breaks ties, so the error names the files in a fixed order.
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return a.name != b.name ? a.name < b.name : a.path < b.path; });

  // The player refuses a pack with a name twice or a name holding "\" or
  // ":"; refuse to write one rather than export a game that cannot start.
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (files[k].name.find_first_of("\\:") != std::string::npos)
      return zem::fail("can't pack {}: the game's file names may not hold \"\\\" or \":\"", files[k].path.string());
    if (k > 0 && files[k].name == files[k - 1].name)
      return zem::fail("can't pack {} and {}: both would be stored as {}", files[k - 1].path.string(),
                       files[k].path.string(), files[k].name);
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (files.size() > kMax) return zem::fail("too many files for a game pack ({})", files.size());
  // Room for the whole pack up front: a pack of hundreds of megabytes must
  // not be copied over and over as it grows.
  std::uint64_t expected = 12;
  // The 12 is the magic and the count, the 8 a record's two lengths: one file "a.txt" of 10 bytes
  // needs 12 + 8 + 5 + 10 = 35.
  for (const PackFile& f : files) {
    std::error_code ec;
    const std::uintmax_t size = stdfs::file_size(f.path, ec);
    expected += 8 + f.name.size() + (ec ? 0 : size);
  }
  std::vector<unsigned char> buf;
  // Only a hint, capped at 16 GiB; the buffer can still grow past it.
  buf.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t(1) << 34)));
  buf.insert(buf.end(), kPackMagic.begin(), kPackMagic.end());
  put_u32(buf, static_cast<std::uint32_t>(files.size()));
  for (const PackFile& f : files) {
    auto bytes = file::read_regular(f.path);
    if (!bytes) return zem::fail(std::move(bytes), fmt::format("reading {}", f.path.string()));
    if (f.name.size() > kMax) return zem::fail("file name too long for a game pack: {}", f.path.string());
    put_u32(buf, static_cast<std::uint32_t>(f.name.size()));
    buf.insert(buf.end(), f.name.begin(), f.name.end());
    // Tests the bytes actually read, as the file may have changed since its size was asked.
    if (bytes->size() > kMax)
      return std::unexpected(
          zem::Error::format("{} bytes do not fit in 32 bits", bytes->size()).context("file too big for a game pack"));
    put_u32(buf, static_cast<std::uint32_t>(bytes->size()));
    buf.insert(buf.end(), bytes->begin(), bytes->end());
  }
  return buf;
}

}  // namespace zem_resource

namespace zem_resource {

// Accepts relative names of non-empty parts split by "/": "a/b.txt" passes, while "", "a//b", "a/"
// and "a/../b" fail.
bool is_safe_pack_name(std::string_view name) {
  if (name.starts_with('/') || name.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string quoted_pack_name(std::string_view name) {
  std::string out = "\"";
  zem::text::append_escaped(out, name, zem::text::kDebugEscapes);
  return out + '"';
}

zem::Result<GamePack> read_game_pack(std::span<const unsigned char> b) {
  if (b.size() < 8 || std::string_view(reinterpret_cast<const char*>(b.data()), 8) != kPackMagic)
    return zem::fail("not a Zem game pack");
  if (b.size() < 12) return zem::fail("game pack is truncated");
  // The caller must have checked that four bytes remain. Each byte is widened before its shift, so
  // the top one cannot overflow a signed int.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  const std::uint32_t count = u32(8);
  GamePack pack;
  // A damaged count must not reserve gigabytes before any entry is seen.
  pack.entries.reserve(std::min<std::uint32_t>(count, 65536));
  std::size_t at = 12;
  for (std::uint32_t k = 0; k < count; ++k) {
    // `at` never passes the end, so the subtraction cannot wrap; comparing what is left also
    // avoids overflow in `at` plus a length.
    if (b.size() - at < 4) return zem::fail("game pack is truncated");
    const std::uint32_t name_len = u32(at);
    at += 4;
    if (b.size() - at < name_len) return zem::fail("game pack is truncated");
    std::string name(reinterpret_cast<const char*>(b.data()) + at, name_len);
    at += name_len;
    if (auto bad = text::invalid_utf8_at(name))
      return zem::fail(
          zem::Error::format("invalid utf-8 sequence from index {}", *bad).context("game pack has a bad file name"));
    if (!is_safe_pack_name(name)) return zem::fail("game pack has an unsafe file name: {}", quoted_pack_name(name));
    if (b.size() - at < 4) return zem::fail("game pack is truncated");
    const std::uint32_t data_len = u32(at);
    at += 4;
    if (b.size() - at < data_len) return zem::fail("game pack is truncated");
    std::vector<unsigned char> data(b.begin() + static_cast<std::ptrdiff_t>(at),
                                    b.begin() + static_cast<std::ptrdiff_t>(at + data_len));
    at += data_len;
    // The name is copied, not moved, because the error message still needs it when the key already
    // exists.
    if (!pack.entries.emplace(name, std::move(data)).second)
      return zem::fail("game pack lists {} twice", quoted_pack_name(name));
  }
  return pack;
}

}  // namespace zem_resource
