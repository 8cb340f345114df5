/*
 * Loads scene files from the project's resources, writes them as text, and records the current
 * world as a scene. A load checks the path, reads the text and parses it, and an error from these
 * steps carries the path as context. Loading does not normalise the path, so a caller with loosely
 * written paths runs normalize_scene_path first.
 */
#include "zem_gamesys/scene_file/document.hpp"

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_resource/resources.hpp"
#include "zem_resource/text.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_gamesys::scene_file {

std::string write_scene_file(const SceneFile& scene) { return scene_file_to_json(scene); }

zem::Result<SceneFile> parse_scene_file(std::string_view bytes) {
  auto scene = scene_file_from_json(bytes);
  if (!scene) return zem::fail(scene.error().to_error().context("invalid scene file"));
  // Older versions are accepted as they are; only a newer one is refused.
  if (scene->version > SceneFile::kVersion)
    return zem::fail("scene file version {} is newer than this Zem ({})", scene->version, SceneFile::kVersion);
  return std::move(*scene);
}

// Gives different spellings of a path one form: " ./levels\a " loses its blanks and the "./", then
// becomes "levels/a.zscene". The suffix test minds case.
std::string normalize_scene_path(std::string_view text) {
  std::string_view trimmed = zem_resource::text::trim_white_space(text);
  while (trimmed.starts_with("./")) trimmed.remove_prefix(2);
  std::string path(trimmed);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.ends_with(".zscene")) path += ".zscene";
  return path;
}

zem::Result<void> check_scene_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return zem::fail("scene path `{}` holds a NUL character", zem::fs::shown(path));
  // A drive letter counts as absolute even without a slash after it, as in "C:a".
  bool drive =
      path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (path.starts_with('/') || path.starts_with('\\') || drive)
    return zem::fail("scene path `{}` is absolute; scene paths are project paths", path);
  std::size_t start = 0;
  // Looks at each part between slashes of either kind. "a/../b" is refused although it would stay
  // inside the project, while "a..b" passes. The <= admits an empty last part; start then moves
  // past the end and stops the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return zem::fail("scene path `{}` leads outside the project", path);
    start = end + 1;
  }
  return {};
}

zem::Result<SceneFile> load_scene_path(const zem_ecs::World& world, std::string_view path) {
  // The handle is copied in a short scope, so the world's resource is released before the file is
  // read.
  zem_resource::Resources resources;
  {
    auto found = world.try_resource<zem_resource::Resources>();
    if (!found) return zem::fail("no project resources");
    resources = *found;
  }
  const std::string context = fmt::format("loading scene `{}`", zem::fs::shown(path));
  if (auto ok = check_scene_path(path); !ok) return zem::fail(std::move(ok.error()).context(context));
  auto text = resources.read_text(path);
  if (!text) return zem::fail(std::move(text.error()).context(context));
  auto scene = parse_scene_file(*text);
  if (!scene) return zem::fail(std::move(scene.error()).context(fmt::format("in {}", path)));
  return scene;
}

SceneFile collect_current_scene(const zem_ecs::World& world) {
  std::vector<zem_ecs::Entity> roots = zem_scene::root_entities(world);
  return SceneFile{SceneFile::kVersion, collect_scene(world, roots)};
}

}  // namespace zem_gamesys::scene_file
