/*
 * Stores the theme choice and the recent projects as small text files in the settings folder, and
 * finds the default place for new projects. Without a settings folder, loading falls back to
 * defaults and saving does nothing. The recent list lives with the caller: add_recent_project
 * changes it in place and then writes it out whole.
 */
#include "zem_editor_model/settings.hpp"

#include <cstdlib>
#include <system_error>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"

namespace zem_editor {
namespace fs = std::filesystem;
namespace {

// Paths equal component by component, so repeated and trailing
// separators do not matter.
bool same_path(const fs::path& a, const fs::path& b) {
  auto ai = a.begin(), bi = b.begin();
  // A trailing separator yields an empty component; skipping those makes "/a/b/" equal to "/a/b".
  auto skip = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    skip(ai, a.end());
    skip(bi, b.end());
    if (ai == a.end() || bi == b.end()) return ai == a.end() && bi == b.end();
    if (*ai != *bi) return false;
    ++ai;
    ++bi;
  }
}

}  // namespace

std::optional<fs::path> settings_dir() {
  auto dir = zem::fs::settings_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

bool load_theme_choice() { return load_theme_choice(settings_dir()); }

bool load_theme_choice(const std::optional<fs::path>& folder) {
  if (!folder) return false;
  auto text = zem::fs::read_text(*folder / "theme.txt");
  // A missing file or other text gives false, the same as a stored "dark".
  return text && zem::text::trim_white_space(*text) == "light";
}

void save_theme_choice(bool light) {
  auto dir = settings_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  (void)zem::fs::write_atomic(*dir / "theme.txt", light ? std::string_view("light") : std::string_view("dark"));
}

std::vector<fs::path> load_recent_projects() {
  std::vector<fs::path> out;
  auto dir = settings_dir();
  if (!dir) return out;
  // Lines are paths as the file system spells them, bytes and all: a folder
  // whose name is not UTF-8 must still open from the list.
  auto text = zem::fs::read_text(*dir / "recent.txt");
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A carriage return is dropped only from a line that ended in a newline. On an unterminated
    // last line it may belong to the folder name.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Folders that have since lost their project file are left out of the result; the stored list
    // is not changed.
    if (is_project_folder(fs::path(std::string(line)))) out.emplace_back(std::string(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

zem::Result<void> add_recent_project(std::vector<fs::path>& list, const fs::path& folder) {
  std::error_code ec;
  fs::path entry = fs::canonical(folder, ec);
  // A folder that cannot be resolved is listed as given.
  if (ec) entry = folder;
  // Removing the old entry before inserting at the front moves a reopened project up instead of
  // listing it twice.
  std::erase_if(list, [&](const fs::path& p) { return same_path(p, entry); });
  list.insert(list.begin(), entry);
  if (list.size() > kRecentProjectsLimit) list.resize(kRecentProjectsLimit);

  auto dir = settings_dir();
  if (!dir) return {};
  fs::create_directories(*dir, ec);
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Newlines go between entries, not after the last, so the loader does not see an extra empty
    // line.
    if (i) text += '\n';
    text += list[i].native();
  }
  return zem::fs::write_atomic(*dir / "recent.txt", text);
}

bool is_project_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "zem.project", ec);
}

fs::path default_projects_dir() {
  const char* home = std::getenv("HOME");
  // Without HOME the base is empty and the result is a path relative to the working directory.
  const fs::path base = home ? fs::path(home) : fs::path();
  std::error_code ec;
  if (fs::is_directory(base / "Documents", ec)) return base / "Documents" / "Zem Projects";
  return base / "Zem Projects";
}

}  // namespace zem_editor
