// The desktop's file choosers: a folder chooser, a single-file chooser and a
// multi-file chooser, each with a title, an optional start folder and
// optional named filters. The XDG desktop portal answers over D-Bus when it
// runs; otherwise zenity does. The caller waits for the answer: the choosers
// run on the main thread and block it while they are open.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_editor {

// One named filter of file extensions (without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FileDialogRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder = std::nullopt;
  std::vector<FileFilter> filters = {};
  bool directory = false;  // choose a folder
  bool multiple = false;   // choose several files
};

// The chosen paths, empty when the user cancelled.
using FileChoice = std::vector<std::filesystem::path>;

// What the editor asks the desktop with; tests put their own answers.
using FileDialog = std::function<zem::Result<FileChoice>(const FileDialogRequest&)>;

// The portal's chooser, else zenity's, else an error naming both.
zem::Result<FileChoice> desktop_file_dialog(const FileDialogRequest& request);

// The portal's FileChooser on the session bus; none when no portal answers
// on that bus (no bus, or no FileChooser service).
std::optional<zem::Result<FileChoice>> portal_file_dialog(const FileDialogRequest& request);

// `zenity --file-selection`; none when zenity cannot be started.
std::optional<zem::Result<FileChoice>> zenity_file_dialog(const FileDialogRequest& request);

// The filters of the "Import files" chooser, in their order; the first
// gathers every extension the editor can import.
std::vector<FileFilter> import_file_filters();

}  // namespace zem_editor
