#include "zem_editor/utilities.hpp"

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
#include "zem_circuit/lock.hpp"
#include "zem_gamesys/gamesys.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::array kSceneExts{"zscene"sv};
constexpr std::array kFabExts{"zfab"sv};
constexpr std::array kScriptExts{"x"sv};
constexpr std::array kDiagramExts{"zdiagram"sv};
constexpr std::array kInterfaceExts{"xui"sv};
constexpr std::array kSpriteExts{"png"sv, "jpg"sv, "jpeg"sv, "webp"sv, "gif"sv, "bmp"sv, "ico"sv, "tif"sv, "tiff"sv,
                                 "tga"sv, "dds"sv, "hdr"sv,  "pnm"sv,  "pbm"sv, "pgm"sv, "ppm"sv, "qoi"sv, "svg"sv};
constexpr std::array kModelExts{"obj"sv, "glb"sv, "gltf"sv, "fbx"sv, "usdz"sv, "stl"sv, "zmodel"sv};
constexpr std::array kSoundExts{"wav"sv, "mp3"sv, "ogg"sv, "oga"sv, "flac"sv, "aac"sv, "m4a"sv};
constexpr std::array kVideoExts{"mp4"sv, "m4v"sv,  "webm"sv, "mov"sv, "avi"sv,
                                "mkv"sv, "mpeg"sv, "mpg"sv,  "ogv"sv, "wmv"sv};
constexpr std::array kFontExts{"ttf"sv, "otf"sv};
constexpr std::array kDataExts{"txt"sv, "md"sv,   "json"sv, "toml"sv, "csv"sv, "tsv"sv,
                               "xml"sv, "yaml"sv, "yml"sv,  "ini"sv,  "log"sv};

const std::array<FileKind, 11> kKinds{{
    {"Scenes", "\u25C8", kSceneExts, true},
    {"Fabs", "\u2B22", kFabExts, true},
    {"Scripts", "\u270F", kScriptExts, true},
    {"Diagrams", "\u25EB", kDiagramExts, true},
    {"Interface", "\u25A4", kInterfaceExts, true},
    {"Sprites", "\U0001F5BC", kSpriteExts, true},
    {"Models", "\u25C6", kModelExts, false},
    {"Sounds", "\u266A", kSoundExts, true},
    {"Videos", "\u25B6", kVideoExts, true},
    {"Fonts", "\U0001F524", kFontExts, false},
    {"Data", "\U0001F4C4", kDataExts, true},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether the regular file (never a link) at `path` holds exactly `bytes`;
// one that cannot be read counts as different.
bool holds_bytes(const fs::path& path, std::span<const unsigned char> bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
  std::array<unsigned char, 65536> buffer{};
  std::size_t at = 0;
  while (same) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == bytes.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    same = at + got <= bytes.size() && std::equal(buffer.begin(), buffer.begin() + n, bytes.begin() + at);
    at += got;
  }
  close(fd);
  return same;
}

enum class Created { Written, Exists };

// Creates the file exclusively (no link followed) and writes the bytes; a
// failed write removes the file it created.
zem::Result<Created> create_exclusive(const fs::path& path, std::span<const unsigned char> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Created::Exists;
    return zem::fail("writing {}: {}", path.string(), std::strerror(errno));
  }
  std::size_t at = 0;
  int error = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(path.c_str());
    return zem::fail("writing {}: {}", path.string(), std::strerror(error));
  }
  return Created::Written;
}

}  // namespace

std::span<const FileKind> file_kinds() { return kKinds; }

const FileKind* file_kind(std::string_view path) {
  if (path == "circuits/zem.shader/grass/GrassField.x" || path == "circuits/zem.shader/grass/GrassWind.x") {
    return nullptr;
  }
  const std::size_t dot = path.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (const FileKind& kind : kKinds) {
    if (std::find(kind.extensions.begin(), kind.extensions.end(), ext) != kind.extensions.end()) return &kind;
  }
  return nullptr;
}

Ray screen_ray(const glm::mat4& view, const glm::mat4& projection, glm::vec2 view_min, glm::vec2 view_max,
               glm::vec2 pointer) {
  // The renderer's clip space has y pointing down, like screen points: no flip.
  const glm::vec2 ndc = (pointer - view_min) / (view_max - view_min) * 2.0f - 1.0f;
  return zem_render::draw::screen_to_ray(projection * view, ndc.x, ndc.y);
}

std::vector<zem_ecs::Entity> entities_in_hierarchy_order(const zem_ecs::World& world) {
  return zem_gamesys::hierarchy_order(world);
}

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
      for (auto& [key, member] : v->as_object()) pending.push_back(&member);
    }
  }
  return count;
}

zem::Result<std::string> store_file_unique(const fs::path& project, std::string_view subfolder,
                                           std::string_view file_name, std::span<const unsigned char> bytes) {
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos) {
    return zem::fail("`{}` is not a plain file name", file_name);
  }
  fs::path folder = project;
  if (!subfolder.empty()) {
    auto inside = zem::fs::join_inside(project, subfolder);
    if (!inside) return zem::fail(std::move(inside.error()));
    folder = *inside;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return zem::fail("creating folder {}: {}", folder.string(), ec.message());

  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
  const std::string prefix = subfolder.empty() ? std::string() : fmt::format("{}/", subfolder);
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(file_name) : fmt::format("{}-{}.{}", stem, n, ext);
    const fs::path path = folder / name;
    auto created = create_exclusive(path, bytes);
    if (!created) return zem::fail(std::move(created.error()));
    if (*created == Created::Written || holds_bytes(path, bytes)) return prefix + name;
  }
}

bool mcp_circuit_enabled(const fs::path& project) {
  auto circuits = zem_circuit::list_installed_circuits(project);
  if (!circuits) return false;
  return std::any_of(circuits->begin(), circuits->end(), [](const zem_circuit::InstalledCircuit& c) {
    return c.lock_entry.id == "zem.mcp" && c.lock_entry.enabled && !c.problem;
  });
}

zem::Result<void> make_executable(const fs::path& path) {
  if (chmod(path.c_str(), 0755) != 0) {
    return std::unexpected(
        zem::Error(std::strerror(errno)).context(fmt::format("making {} executable", path.string())));
  }
  return {};
}

}  // namespace zem_editor
