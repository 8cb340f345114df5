// Operations on single files of the open project: new scripts and interface
// documents, scripts open in code tabs, deleting a file, and renaming one
// while every reference to it follows. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

struct EditorState;

// One script open in the script editor.
struct CodeTab {
  std::string path;                  // project path
  std::string text;                  // as edited
  std::string saved_text;            // as last read or written; unsaved while text differs
  std::optional<std::string> error;  // the last parse error as display text; none when it parsed
  friend bool operator==(const CodeTab&, const CodeTab&) = default;
};

// The text of the template of a new interface document.
std::string_view new_interface_text();

// Creates scripts/{cleaned name}.x from the starter text unless it exists,
// opens it in a code tab and says so in the status line; gives its path,
// or nothing when there is no project, no usable name or the write failed.
std::optional<std::string> new_script(EditorState& state, std::string_view name);

// Writes interfaces/{cleaned name}.xui from the template (never over an
// existing file) and gives its path; the document is not opened.
zem::Result<std::string> new_interface_file(EditorState& state, std::string_view name);

// Brings the tab of this script to the front, opening it from disk first
// when no tab holds it.
void open_script(EditorState& state, std::string_view path);

// Writes the tab's text to its script and checks it again; the outcome goes
// to the status line. An index past the tabs is a programming fault.
void save_script(EditorState& state, std::size_t index);

// Removes one project file (a link itself, never its target).
zem::Result<void> delete_file(EditorState& state, std::string_view path);

struct RenameResult {
  std::string path;            // the new project path
  std::size_t references = 0;  // references rewritten
  friend bool operator==(const RenameResult&, const RenameResult&) = default;
};

// How a rename replaces the bytes of one project file; the default writes
// atomically through the project's Resources.
using ReplaceProjectFile = std::function<zem::Result<void>(const zem_resource::Resources& files, std::string_view path,
                                                           std::string_view text)>;

// Gives the file the typed name (its extension kept) and rewrites every
// reference to it: the open scene, the saved scene, the undo and redo
// steps, scene and diagram files, quoted paths in scripts and their tabs,
// and the project's main scene. All or nothing: every rewrite is prepared
// first, and a failure puts back the files already replaced and the old
// name, so that nothing has changed.
zem::Result<RenameResult> rename_project_file(EditorState& state, std::string_view path, std::string_view name);
zem::Result<RenameResult> rename_project_file(EditorState& state, std::string_view path, std::string_view name,
                                              const ReplaceProjectFile& replace);

}  // namespace zem_editor
