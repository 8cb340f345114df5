// Small services several editor parts share: the kind of a project file by
// its name, the pointer ray of a 3D view, the hierarchy order of a scene,
// rewriting strings in a JSON tree, storing a file under a free name, and a
// few checks used by the MCP and assistant features.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_json/value.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// The kinds of project file, in the Assets panel's order.
enum class AssetKind : std::uint8_t {
  Scenes,
  Fabs,
  Scripts,
  Diagrams,
  Interface,
  Sprites,
  Models,
  Sounds,
  Videos,
  Fonts,
  Data
};

// One kind of project file; the kinds are fixed for the program's life and
// compared by their kind.
struct FileKind {
  AssetKind kind{};
  std::string_view label;                        // "Scenes", "Sprites", ...
  std::string_view icon;                         // one character, UTF-8
  std::span<const std::string_view> extensions;  // lower case, without the dot
  // Those of `extensions` the engine's own loaders read as they are (a
  // texture's picture, a Model's mesh); the kind's other files are
  // converted when placed (an SVG picture to a PNG, a model made by another
  // program to a zmodel), so a component never names them.
  std::span<const std::string_view> loads;
  // The Assets panel draws the icon in the muted text colour when set, in a
  // dimmer colour otherwise.
  bool muted_icon = true;
  friend bool operator==(const FileKind& a, const FileKind& b) { return a.kind == b.kind; }
};

// Every kind, in the Assets panel's order.
std::span<const FileKind> file_kinds();

// The kind of a project path ("/" separators) by its lowercase_extension;
// null for none (a name that is only an extension, ".png", has none).
// The shader Circuit's two grass scripts have no kind, so file lists skip
// them.
const FileKind* file_kind(std::string_view path);

// Whether the path has a kind whose `loads` lists its extension: the
// engine reads the file as it is.
bool engine_loads(std::string_view path);

// The files of `files` of the kind that the engine reads as they are, in
// their order: what a component's field of that kind may name.
std::vector<std::string> loadable_files(std::span<const std::string> files, AssetKind kind);

using Ray = zem_render::draw::Ray;

// The world ray under a pointer position (points) in a view rectangle
// (minimum and maximum corner, points) of a camera with these matrices.
// A degenerate camera gives the direction (0, 0, -1).
Ray screen_ray(const glm::mat4& view, const glm::mat4& projection, glm::vec2 view_min, glm::vec2 view_max,
               glm::vec2 pointer);

// Every entity of the scene hierarchy in display order: roots by RootOrder
// (roots without one last), each followed by its subtree depth first.
std::vector<zem_ecs::Entity> entities_in_hierarchy_order(const zem_ecs::World& world);

// Replaces every string value equal to `old_text` (object keys untouched);
// gives how many were replaced.
std::size_t replace_string_values(zem_json::Value& value, std::string_view old_text, std::string_view new_text);

// Stores the bytes in `subfolder` of the project under `file_name`, or the
// first free "{stem}-{n}.{ext}" (n = 2, 3, ...) when the name is taken by
// different content; a file already holding exactly these bytes is reused.
// Gives the project-relative path ("/" separators). Files are created
// exclusively and never through a link, so nothing in the way is replaced
// and a dangling link never redirects the write. `subfolder` must stay
// inside the project and `file_name` must be a plain file name.
zem::Result<std::string> store_file_unique(const std::filesystem::path& project, std::string_view subfolder,
                                           std::string_view file_name, std::span<const unsigned char> bytes);

// Whether the project's installed Circuits include "zem.mcp", enabled and
// without a problem; false when they cannot be listed.
bool mcp_circuit_enabled(const std::filesystem::path& project);

// Sets the file's permission bits to 0755, through a descriptor of the file
// itself: a link at the name ("it is a link") and anything but a regular
// file ("it is not a regular file") are refused, and other failures give
// the system's error, each after "making {path} executable".
zem::Result<void> make_executable(const std::filesystem::path& path);

// The extension of a path's last part, lower-cased (full Unicode: a KELVIN
// SIGN becomes "k"); empty for "..", a name without a dot or beginning with
// its only dot, and an extension that is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

// Whether a text from a Hook, a job record or a schema may be opened in the
// browser: an http or https address that is one word. Other texts show as
// text.
bool is_web_address(std::string_view text);

}  // namespace zem_editor
