// Scene documents as text (.zscene scenes and .zfab Fabs share the form)
// and their project paths.
#pragma once

#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"

namespace zem_gamesys::scene_file {

inline constexpr std::string_view kSceneExtension = "zscene";

// The pretty-printed text; no line break after the last brace.
std::string write_scene_file(const SceneFile& scene);

// A document from its bytes: "invalid scene file" around the reader's
// message, or "scene file version {} is newer than this Zem ({})".
// Versions 0 and 1 are read alike.
zem::Result<SceneFile> parse_scene_file(std::string_view bytes);

// A scene name as a game or a setting gives it, as the project path of a
// scene file: white space trimmed, leading "./" removed, backslashes made
// slashes, ".zscene" appended unless it ends so (case matters).
std::string normalize_scene_path(std::string_view text);

// Refuses a scene or Fab path that names no project file: one holding a NUL
// character, an absolute one, or one with a ".." component.
zem::Result<void> check_scene_path(std::string_view path);

// Reads and parses the scene file at a project path through the World's
// Resources (the game pack when one is loaded, never the disk then). Fab
// files load through it too, so every path from a game or a document gets
// the same checks. Errors:
// "no project resources"; "loading scene `{}`" around a refused path or a
// failed read; "in {}" around a parse failure. Changes nothing in the World.
zem::Result<SceneFile> load_scene_path(const zem_ecs::World& world, std::string_view path);

// Every root (by root order) with its subtree, as a version 1 document.
SceneFile collect_current_scene(const zem_ecs::World& world);

}  // namespace zem_gamesys::scene_file
