#include "zem_editor_model/file_import.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zem_audio/decode.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_core/console.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/image_preview.hpp"
#include "zem_editor_model/model_placement.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_script/systems.hpp"
#include "zem_x/error.hpp"
#include "zem_xui/doc.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

struct KindRow {
  ImportKind kind;
  AssetKind files;  // the project files of this kind: their extensions, and the Assets group they go under
  std::string_view folder;
  std::string_view noun;  // what the refusal of an unknown file calls them
  bool documents;         // Zem's own formats, named by their extension (".x") rather than in capitals
};

// In the order the refusal of an unknown file names them.
constexpr KindRow kKinds[] = {
    {ImportKind::Sound, AssetKind::Sounds, "sounds", "sounds", false},
    {ImportKind::Sprite, AssetKind::Sprites, "sprites", "sprites", false},
    {ImportKind::Model, AssetKind::Models, "", "3D models", false},
    {ImportKind::Video, AssetKind::Videos, "videos", "videos", false},
    {ImportKind::Data, AssetKind::Data, "data", "data files", false},
    {ImportKind::Script, AssetKind::Scripts, "scripts", "scripts", true},
    {ImportKind::Scene, AssetKind::Scenes, "scenes", "scenes", true},
    {ImportKind::Diagram, AssetKind::Diagrams, "diagrams", "diagrams", true},
    {ImportKind::Interface, AssetKind::Interface, "interfaces", "interfaces", true},
};

// An imported model's manifest names the mesh files beside it, so it never
// comes in alone; the other model files are what the model import reads.
constexpr std::string_view kNotImportedModel = "zmodel";

const FileKind& files_of(AssetKind kind) {
  const std::span<const FileKind> kinds = file_kinds();
  return *std::ranges::find(kinds, kind, &FileKind::kind);
}

const KindRow& row_of(ImportKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];
}

std::optional<ImportKind> kind_of_extension(std::string_view ext) {
  if (ext.empty() || ext == kNotImportedModel) return std::nullopt;
  for (const KindRow& row : kKinds)
    if (std::ranges::find(files_of(row.files).extensions, ext) != files_of(row.files).extensions.end()) return row.kind;
  return std::nullopt;
}

// "a, b and c".
std::string listed(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string importable_kinds() {
  std::vector<std::string> nouns;
  for (const KindRow& row : kKinds) nouns.emplace_back(row.noun);
  return listed(nouns);
}

namespace {

// A file without an extension is named: ". files" would say nothing.
std::string unsupported_sentence(std::string_view file_name, std::string_view ext) {
  std::vector<std::string> kinds;
  for (const KindRow& row : kKinds) kinds.push_back(fmt::format("{} ({})", row.noun, import_formats(row.kind)));
  const std::string what =
      ext.empty() ? fmt::format("{}, a file without an extension", file_name) : fmt::format(".{} files", ext);
  return fmt::format("Zem can't use {}. It imports {}.", what, listed(kinds));
}

// The bytes as text when they are UTF-8.
zem::Result<std::string_view> as_text(std::span<const unsigned char> bytes, std::string_view file_name) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (zem::text::invalid_utf8_at(text)) return zem::fail("{} isn't a text file", file_name);
  return text;
}

template <typename T>
zem::Result<void> checked(zem::Result<T> parsed, std::string context) {
  if (!parsed) return zem::fail(std::move(parsed), std::move(context));
  return {};
}

// Whether the file can be used as its kind; a script that does not parse
// still can, with a warning on the console.
zem::Result<void> check_file(EditorState& state, ImportKind kind, std::span<const unsigned char> bytes,
                             std::string_view file_name, std::string_view ext) {
  switch (kind) {
    case ImportKind::Sprite:
      return checked(rasterize_svg_preview(bytes, ext), fmt::format("{} isn't an image Zem can read", file_name));
    case ImportKind::Interface: {
      auto text = as_text(bytes, file_name);
      if (!text) return zem::fail(std::move(text.error()));
      return checked(zem_xui::load_interface(*text), fmt::format("{} isn't a Zem interface", file_name));
    }
    case ImportKind::Diagram: {
      auto text = as_text(bytes, file_name);
      if (!text) return zem::fail(std::move(text.error()));
      return checked(zem_diagram::read_diagram_json(*text), fmt::format("{} isn't a Zem diagram", file_name));
    }
    case ImportKind::Scene: {
      auto text = as_text(bytes, file_name);
      if (!text) return zem::fail(std::move(text.error()));
      return checked(zem_gamesys::scene_file::parse_scene_file(*text), fmt::format("{} isn't a Zem scene", file_name));
    }
    case ImportKind::Script: {
      auto text = as_text(bytes, file_name);
      if (!text) return zem::fail(std::move(text.error()));
      if (auto error = zem_script::check_script("", *text)) {
        if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
          zem_core::console_push(
              *console, 1, "import",
              fmt::format("{} has a script error (imported anyway): {}", file_name, zem_x::xerror_display(*error)));
      }
      return {};
    }
    case ImportKind::Sound:
    case ImportKind::Model:
    case ImportKind::Video:
    case ImportKind::Data:
      return {};
  }
  return {};
}

// The project path of a file that already lies inside the project: both
// paths made canonical (links followed) and compared component by
// component. None when it lies outside or either path cannot be resolved.
std::optional<std::string> path_inside_project(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  const fs::path real_file = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto f = real_file.begin();
  for (auto r = real_root.begin(); r != real_root.end(); ++r, ++f) {
    if (r->empty()) continue;  // the trailing empty element of "dir/"
    if (f == real_file.end() || *f != *r) return std::nullopt;
  }
  fs::path rest;
  for (; f != real_file.end(); ++f) rest /= *f;
  if (rest.empty()) return std::nullopt;  // the project folder itself
  std::string text = zem::text::lossy_utf8(rest.generic_string());
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

struct Placed {
  std::string path;
  bool copied = false;
};

// The file where it lies inside the project, else a copy in the kind's
// folder under the first name that is free or already holds these bytes.
zem::Result<Placed> place_file(const fs::path& source, const fs::path& root, std::string_view folder,
                               std::string_view file_name, std::span<const unsigned char> bytes) {
  if (auto inside = path_inside_project(source, root)) return Placed{std::move(*inside), false};
  auto stored = store_file_unique(root, folder, file_name, bytes);
  if (!stored) return zem::fail(std::move(stored.error()));
  return Placed{std::move(*stored), true};
}

}  // namespace

std::optional<ImportKind> import_kind(std::string_view file_name) {
  return kind_of_extension(lowercase_extension(file_name));
}

std::string_view import_folder(ImportKind kind) { return row_of(kind).folder; }

std::vector<std::string> import_extensions(ImportKind kind) {
  std::vector<std::string> out;
  for (std::string_view e : files_of(row_of(kind).files).extensions)
    if (e != kNotImportedModel) out.emplace_back(e);
  return out;
}

std::string import_formats(ImportKind kind) {
  const bool documents = row_of(kind).documents;
  std::vector<std::string> names;
  for (const std::string& e : import_extensions(kind))
    names.push_back(documents ? fmt::format(".{}", e) : zem::text::to_upper(e));
  return listed(names);
}

std::string_view import_label(ImportKind kind) {
  return kind == ImportKind::Model ? std::string_view() : files_of(row_of(kind).files).label;
}

zem::Result<std::optional<std::string>> import_files(EditorState& state, const fs::path& path) {
  const std::string file_name = path.filename().native();
  if (file_name.empty() || zem::text::invalid_utf8_at(file_name)) return zem::fail("The file name must be valid UTF-8");
  const std::string ext = lowercase_extension(file_name);
  const std::optional<ImportKind> kind = kind_of_extension(ext);

  if (kind == ImportKind::Sound) {
    if (!state.project) return zem::fail("Open a project before adding sounds");
    auto bytes = zem::fs::read_bytes(path);
    if (!bytes) return zem::fail(std::move(bytes.error()));
    if (auto sound = zem_audio::decode_sound_file(*bytes, ext); !sound)
      return zem::fail(std::move(sound), fmt::format("{} can't be played", file_name));
    auto placed = place_file(path, state.project->resources.root(), import_folder(*kind), file_name, *bytes);
    if (!placed) return zem::fail(std::move(placed.error()));
    if (placed->copied) set_status(state, fmt::format("{} added under Assets → Sounds", placed->path));
    refresh_file_list(state, true);
    return std::optional<std::string>(std::move(placed->path));
  }

  if (kind == ImportKind::Model) {
    if (auto started = import_model_file(state, path, true); !started) return zem::fail(std::move(started.error()));
    return std::optional<std::string>();
  }

  if (!state.project) return zem::fail("Open a project before importing files");
  auto bytes = zem::fs::read_bytes(path);
  if (!bytes) return zem::fail(std::move(bytes.error()));
  if (!kind) return zem::fail("{}", unsupported_sentence(file_name, ext));
  if (auto usable = check_file(state, *kind, *bytes, file_name, ext); !usable)
    return zem::fail(std::move(usable.error()));
  auto placed = place_file(path, state.project->resources.root(), import_folder(*kind), file_name, *bytes);
  if (!placed) return zem::fail(std::move(placed.error()));
  refresh_file_list(state, true);
  set_status(state, fmt::format("{} added under Assets → {}", placed->path, import_label(*kind)));
  return std::optional<std::string>(std::move(placed->path));
}

}  // namespace zem_editor
