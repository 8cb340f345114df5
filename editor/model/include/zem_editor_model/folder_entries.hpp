// Publishing what one step left in a staging folder: every side file under
// its own name and the main output file under its final name, moved or
// copied into the destination folder.
#pragma once

#include <filesystem>
#include <string>

#include "zem_base/error.hpp"

namespace zem_editor {

struct FolderEntries {
  std::filesystem::path source;       // the main output file, inside `folder`
  std::filesystem::path folder;       // the staging folder
  std::filesystem::path destination;  // an existing folder
  std::string file_name;              // the main output file's name there
};

// Renames every entry of the staging folder (sub-folders as a whole) into
// the destination, replacing files of the same name, then the source under
// `file_name`. The first failure ends the call; moves already made stay.
// The emptied staging folder is the caller's to remove.
zem::Result<void> move_folder_entries(const FolderEntries& request);

// The same as copies. Only regular files are copied: a link, a folder or
// any other kind of entry is refused, so nothing outside the staging folder
// can be reached through it.
zem::Result<void> copy_folder_entries(const FolderEntries& request);

}  // namespace zem_editor
