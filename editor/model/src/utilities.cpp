/*
 * Sorts project files into kinds by their extension and gathers helpers for picking, JSON edits,
 * storing files and checking addresses. One constant table drives the sorting: `extensions` says
 * what belongs to a kind, and `loads` which of those the engine reads as they are. file_kind
 * searches the first, engine_loads the second, and loadable_files combines both. The file helpers
 * report failures as results and guard against links that would lead a write or a mode change
 * elsewhere.
 */
#include "zem_editor_model/utilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_gamesys/gamesys.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Extensions are listed in lower case and without the dot, as lowercase_extension returns them;
// one written otherwise would not match.
constexpr std::array kSceneExts{"zscene"sv};
constexpr std::array kFabExts{"zfab"sv};
constexpr std::array kScriptExts{"x"sv};
constexpr std::array kDiagramExts{"zdiagram"sv};
constexpr std::array kInterfaceExts{"xui"sv};
// kSpriteLoads is this list without its last entry, so a new format that the engine decodes goes
// anywhere before "svg".
constexpr std::array kSpriteExts{"png"sv, "jpg"sv, "jpeg"sv, "webp"sv, "gif"sv, "bmp"sv, "ico"sv, "tif"sv, "tiff"sv,
                                 "tga"sv, "dds"sv, "hdr"sv,  "pnm"sv,  "pbm"sv, "pgm"sv, "ppm"sv, "qoi"sv, "svg"sv};
// Every picture but the SVG decodes from its bytes (stb_image, libwebp,
// libtiff and the resource module's own readers).
constexpr std::span<const std::string_view> kSpriteLoads{kSpriteExts.data(), kSpriteExts.size() - 1};
static_assert(kSpriteExts.back() == "svg", "the SVG closes the pictures, out of what the engine reads");
constexpr std::array kModelExts{"obj"sv, "zmodel"sv, "glb"sv, "gltf"sv, "fbx"sv, "usdz"sv, "stl"sv};
// A Model draws a zmodel or an OBJ file; the others are imported first.
constexpr std::span<const std::string_view> kModelLoads{kModelExts.data(), 2};
static_assert(kModelExts[0] == "obj" && kModelExts[1] == "zmodel", "what a Model draws opens the models");
constexpr std::array kSoundExts{"wav"sv, "mp3"sv, "ogg"sv, "oga"sv, "flac"sv, "aac"sv, "m4a"sv};
constexpr std::array kVideoExts{"mp4"sv, "m4v"sv,  "webm"sv, "mov"sv, "avi"sv,
                                "mkv"sv, "mpeg"sv, "mpg"sv,  "ogv"sv, "wmv"sv};
constexpr std::array kFontExts{"ttf"sv, "otf"sv};
constexpr std::array kDataExts{"txt"sv, "md"sv,   "json"sv, "toml"sv, "csv"sv, "tsv"sv,
                               "xml"sv, "yaml"sv, "yml"sv,  "ini"sv,  "log"sv};

// The spans point into the constant arrays above, which outlive them. file_kind takes the first
// row that matches, so an extension listed under two kinds would count for the earlier one.
const std::array<FileKind, 11> kKinds{{
    {AssetKind::Scenes, "Scenes", "\u25C8", kSceneExts, kSceneExts, true},
    {AssetKind::Fabs, "Fabs", "\u2B22", kFabExts, kFabExts, true},
    {AssetKind::Scripts, "Scripts", "\u270F", kScriptExts, kScriptExts, true},
    {AssetKind::Diagrams, "Diagrams", "\u25EB", kDiagramExts, kDiagramExts, true},
    {AssetKind::Interface, "Interface", "\u25A4", kInterfaceExts, kInterfaceExts, true},
    {AssetKind::Sprites, "Sprites", "\U0001F5BC", kSpriteExts, kSpriteLoads, true},
    {AssetKind::Models, "Models", "\u25C6", kModelExts, kModelLoads, false},
    {AssetKind::Sounds, "Sounds", "\u266A", kSoundExts, kSoundExts, true},
    {AssetKind::Videos, "Videos", "\u25B6", kVideoExts, kVideoExts, true},
    {AssetKind::Fonts, "Fonts", "\U0001F524", kFontExts, kFontExts, false},
    {AssetKind::Data, "Data", "\U0001F4C4", kDataExts, kDataExts, true},
}};

}  // namespace

std::span<const FileKind> file_kinds() { return kKinds; }

// Gives a pointer into the constant table, which the caller must not free, or nullptr for a file
// of no known kind.
const FileKind* file_kind(std::string_view path) {
  // These two paths end in "x" and would otherwise count as scripts, so they are turned away
  // before the table is searched. The match is exact, including case and slashes.
  if (path == "circuits/zem.shader/grass/GrassField.x" || path == "circuits/zem.shader/grass/GrassWind.x") {
    return nullptr;
  }
  const std::string ext = lowercase_extension(fs::path(path));
  for (const FileKind& kind : kKinds) {
    if (std::ranges::find(kind.extensions, ext) != kind.extensions.end()) return &kind;
  }
  return nullptr;
}

// Narrower than file_kind: "tree.glb" is a model but gives false because it must be imported
// first, while "tree.OBJ" gives true.
bool engine_loads(std::string_view path) {
  const FileKind* kind = file_kind(path);
  return kind && std::ranges::find(kind->loads, lowercase_extension(fs::path(path))) != kind->loads.end();
}

// Keeps the order of `files`. Asked for sprites, it returns "logo.png" and leaves out "logo.svg".
std::vector<std::string> loadable_files(std::span<const std::string> files, AssetKind kind) {
  std::vector<std::string> out;
  for (const std::string& file : files) {
    const FileKind* found = file_kind(file);
    if (found && found->kind == kind && engine_loads(file)) out.push_back(file);
  }
  return out;
}

// Maps the pointer from the view's rectangle to -1..1 on both axes. With a view from x = 100 to
// 500, a pointer at 400 gives 300 / 400 * 2 - 1 = 0.5. The rectangle must have a width and a
// height, as both are divisors.
Ray screen_ray(const glm::mat4& view, const glm::mat4& projection, glm::vec2 view_min, glm::vec2 view_max,
               glm::vec2 pointer) {
  // The renderer's clip space has y pointing down, like screen points: no flip.
  const glm::vec2 ndc = (pointer - view_min) / (view_max - view_min) * 2.0f - 1.0f;
  return zem_render::draw::screen_to_ray(projection * view, ndc.x, ndc.y);
}

std::vector<zem_ecs::Entity> entities_in_hierarchy_order(const zem_ecs::World& world) {
  return zem_gamesys::hierarchy_order(world);
}

// Replaces string values equal to `old_text` as a whole and returns how many; parts of longer
// strings and the keys of objects stay as they are. Both texts are read again after a replacement,
// so they must not view strings inside `value`.
std::size_t replace_string_values(zem_json::Value& value, std::string_view old_text, std::string_view new_text) {
  // An explicit stack: documents from disk may nest deeper than the call stack.
  std::size_t count = 0;
  std::vector<zem_json::Value*> pending{&value};
  while (!pending.empty()) {
    zem_json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (v->as_string() == old_text) {
        v->as_string() = std::string(new_text);
        ++count;
      }
    } else if (v->is_array()) {
      for (auto& element : v->as_array()) pending.push_back(&element);
    } else if (v->is_object()) {
      // The pointers on the stack stay valid because the walk changes strings in place and adds or
      // removes no elements.
      for (auto& [key, member] : v->as_object()) pending.push_back(&member);
    }
  }
  return count;
}

// Returns the stored file's path relative to the project. If "rock.png" exists with other content,
// "rock-2.png" is tried, then "rock-3.png"; if a candidate already holds the same bytes, its path
// is returned and no second copy is made.
zem::Result<std::string> store_file_unique(const fs::path& project, std::string_view subfolder,
                                           std::string_view file_name, std::span<const unsigned char> bytes) {
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos) {
    return zem::fail("`{}` is not a plain file name", file_name);
  }
  // The kind's folder is opened (and made) under the project's inside rule,
  // and each candidate is made exclusively inside that open folder, so that
  // neither a link in the way nor one swapped in meanwhile leads the copy out.
  if (!subfolder.empty()) {
    auto inside = zem::fs::join_inside(project, subfolder);
    if (!inside) return zem::fail(std::move(inside.error()));
  }
  auto folder = zem::fs::open_folder_inside(project, std::string(subfolder), true);
  if (!folder) return zem::fail(std::move(folder.error()));

  // Splitting at the last dot puts the number before the final extension: "a.tar.gz" becomes
  // "a.tar-2.gz".
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
  const std::string prefix = subfolder.empty() ? std::string() : fmt::format("{}/", subfolder);
  std::vector<unsigned char> held;
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(file_name) : fmt::format("{}-{}.{}", stem, n, ext);
    auto created = folder->create_file(name, bytes);
    if (!created) return zem::fail(std::move(created.error()));
    // A candidate that is a link, or cannot be read, is passed over.
    if (*created || (folder->read_file(name, held) == 0 && std::ranges::equal(held, bytes))) return prefix + name;
  }
}

// A circuit list that cannot be read counts as not enabled, and so does an entry that is enabled
// but has a problem.
bool mcp_circuit_enabled(const fs::path& project) {
  auto circuits = zem_circuit::list_installed_circuits(project);
  if (!circuits) return false;
  return std::any_of(circuits->begin(), circuits->end(), [](const zem_circuit::InstalledCircuit& c) {
    return c.lock_entry.id == "zem.mcp" && c.lock_entry.enabled && !c.problem;
  });
}

zem::Result<void> make_executable(const fs::path& path) {
  auto failed = [&](std::string cause) {
    return std::unexpected(zem::Error(std::move(cause)).context(fmt::format("making {} executable", path.string())));
  };
  // The mode is changed through a descriptor of the file itself: a link at
  // the name is refused, never followed to the file it leads to, and
  // anything but a regular file (a pipe, a device) is left as it is.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failed(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return failed("it is a link");
  if (!S_ISREG(st.st_mode)) return failed("it is not a regular file");
  // O_NOFOLLOW makes the open fail with ELOOP if a link has taken the name since lstat, and
  // O_NONBLOCK keeps it from hanging on a pipe put there.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno == ELOOP ? std::string("it is a link") : std::string(std::strerror(errno)));
  // The name may lead to another file by now, so the type is checked again on the descriptor,
  // which is what fchmod changes.
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("it is not a regular file");
  }
  // Sets the whole mode rather than adding bits: the owner may read, write and run the file,
  // others may read and run it. The error is saved before close, which may overwrite errno.
  if (err == 0 && ::fchmod(fd, 0755) != 0) err = errno;
  ::close(fd);
  if (err != 0) return failed(std::strerror(err));
  return {};
}

// "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz". A name without a dot, one whose sole dot
// comes first such as ".profile", one ending in a dot, or an extension that is not valid UTF-8
// gives an empty string.
std::string lowercase_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string extension = name.substr(dot + 1);
  if (zem::text::invalid_utf8_at(extension)) return {};
  return zem::text::to_lower(extension);
}

bool is_web_address(std::string_view text) {
  auto starts = [&](std::string_view scheme) {
    if (text.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = text[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != scheme[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  // One argument of a desktop helper: no controls, spaces or line ends.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace zem_editor
