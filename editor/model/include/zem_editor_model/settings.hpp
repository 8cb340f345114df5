// The editor's per-user settings folder and the two small files the shell
// keeps there: theme.txt ("light" or "dark") and recent.txt (recent project
// folders, newest first). Both are replaced atomically when written.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_editor {

inline constexpr std::size_t kRecentProjectsLimit = 10;

// The settings folder ($XDG_CONFIG_HOME/zem, else $HOME/.config/zem), or
// none when neither variable is set. Not created here.
std::optional<std::filesystem::path> settings_dir();

// The theme stored in theme.txt: light exactly when the trimmed text is
// "light"; anything else, or no readable file, is dark.
bool load_theme_choice();
// The same for theme.txt in this settings folder (none: dark).
bool load_theme_choice(const std::optional<std::filesystem::path>& folder);
// Writes theme.txt ("light" or "dark"), creating the folder; errors are
// ignored, as a lost theme choice costs nothing.
void save_theme_choice(bool light);

// The folders listed in recent.txt that are still projects, in file order;
// empty without a settings folder or a readable UTF-8 file.
std::vector<std::filesystem::path> load_recent_projects();

// Puts `folder` (canonicalised when possible) first in `list`, removing
// equal entries and keeping at most 10, then rewrites recent.txt. Returns
// the write error; the list keeps its new order either way. Without a
// settings folder only the list changes.
zem::Result<void> add_recent_project(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);

// Whether zem.project inside the folder is a regular file (links followed).
bool is_project_folder(const std::filesystem::path& folder);

// Where the New Project wizard offers to create projects:
// $HOME/Documents/Zem Projects when Documents is a folder, else
// $HOME/Zem Projects. Not created here.
std::filesystem::path default_projects_dir();

}  // namespace zem_editor
