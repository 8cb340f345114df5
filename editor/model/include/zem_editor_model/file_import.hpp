// Bringing one file the user chose or dropped into the open project: its
// kind by extension, the check that it is usable, and a copy under the
// kind's folder that never replaces a different file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// What a file is, told by its extension.
enum class ImportKind : std::uint8_t { Sound, Model, Sprite, Video, Data, Interface, Diagram, Scene, Script };

// The kind of a file name by the text after its last "." (lower-cased; a
// name whose only "." is its first character has none); none for an
// extension the editor does not import.
std::optional<ImportKind> import_kind(std::string_view file_name);

// The project folder a kind's files are copied into ("sounds"), empty for
// models (the model import decides).
std::string_view import_folder(ImportKind kind);

// The Assets section that shows a kind ("Sounds"), empty for models.
std::string_view import_label(ImportKind kind);

// The extensions import_kind gives the kind for, lower case, in the order
// of its asset kind's list.
std::vector<std::string> import_extensions(ImportKind kind);

// The extensions of import_extensions as a person reads them: "WAV, MP3
// and FLAC" in capitals, Zem's own formats with their dot (".zscene").
std::string import_formats(ImportKind kind);

// What the editor imports, as a person reads it: "sounds, sprites, 3D models
// ... and interfaces".
std::string importable_kinds();

// Imports one file. Gives the project path the file now has; none when it
// went to the background model import. A file already inside the project
// is used where it lies; otherwise it is copied into its kind's folder,
// under a numbered name when a different file holds the name. The file list
// is refreshed and the status line names the file (except for models and
// sounds already inside the project).
zem::Result<std::optional<std::string>> import_files(EditorState& state, const std::filesystem::path& path);

}  // namespace zem_editor
