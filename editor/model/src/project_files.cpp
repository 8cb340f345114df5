/*
 * Creates, opens, saves, deletes and renames files of the open project, keeping the editor state
 * in step with the disk. Renaming is the involved part, because scenes, diagrams, scripts, the
 * project config, the undo history and open tabs may all name the file. All new contents are first
 * worked out in a RenamePlan; then the file is moved, the planned files are written and the state
 * is updated, in that order. A failure after the move takes the written files and the name back.
 */
#include "zem_editor_model/project_files.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_json/codec.hpp"
#include "zem_json/value.hpp"
#include "zem_script/systems.hpp"
#include "zem_x/error.hpp"

namespace zem_editor {
namespace {

namespace sf = zem_gamesys::scene_file;
using zem_resource::Resources;

constexpr std::string_view kInterfaceTemplate =
    "<interface width=\"1280\" height=\"720\">\n"
    "  <panel id=\"menu\" anchor=\"center\" width=\"420\" padding=\"32\" gap=\"16\" align=\"center\" "
    "background=\"#17152bee\" border-radius=\"16\">\n"
    "    <label id=\"title\" text=\"Paused\" font-size=\"2em\" color=\"#f4efff\" />\n"
    "    <button id=\"resume\" text=\"Resume\" script=\"Resume.x\" width=\"fill\" height=\"56\" "
    "background=\"#7c5cff\" hover-background=\"#9478ff\" />\n"
    "  </panel>\n"
    "</interface>\n";

// The parse error of a script as the tab shows it, or none.
std::optional<std::string> script_error_text(std::string_view path, std::string_view text) {
  auto error = zem_script::check_script(path, text);
  if (!error) return std::nullopt;
  return zem_x::xerror_display(*error);
}

// Removes the suffix as often as it occurs at the end: "jump.x.x" without ".x" gives "jump". The
// suffix must not be empty, since every text ends with an empty one and the loop would not finish.
std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The project path as a file-system path, refusing what would leave the
// project: absolute paths and ".." here, links out in resolve.
zem::Result<std::filesystem::path> resolve_inside(const Resources& files, std::string_view path) {
  // The trimming serves this test alone, so blanks in front of a slash do not hide an absolute
  // path. The path goes on to resolve as it was given.
  if (zem::text::trim_white_space(path).starts_with('/'))
    return zem::fail("resource path `{}` must stay inside the project", path);
  return files.resolve(path);
}

// Whether the entry, links followed, is a regular file.
bool names_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  // A link whose target is gone makes stat fail, so it does not count as a file here.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- renaming ----

bool forbidden_in_name(char32_t cp) {
  // The two ranges at the end cover the control characters 0x00 to 0x1F and 0x7F to 0x9F.
  return cp == '"' || cp == '*' || cp == '/' || cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '\\' ||
         cp == '|' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

bool name_allowed(std::string_view name) {
  // This also rules out "." and "..", which would name folders.
  if (name.starts_with('.')) return false;
  bool allowed = true;
  zem::text::for_each_scalar(name, [&](char32_t cp, std::size_t, std::size_t) {
    if (forbidden_in_name(cp)) allowed = false;
  });
  return allowed;
}

// The new project path for the typed name: the old folder, the name and the
// old file's extension.
std::string renamed_path(std::string_view old_path, std::string_view name) {
  // The typed name replaces the stem and the last extension stays: "art/hero.idle.png" with the
  // name "boss" becomes "art/boss.png".
  const std::string_view old_name = file_name_of(old_path);
  std::string file_name(name);
  const std::size_t dot = old_name.rfind('.');
  // A dot at position 0 belongs to the name, so ".notes" has no extension to carry over.
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = old_name.substr(dot + 1);
    // An extension that is not UTF-8 is dropped, because the new path would otherwise be invalid
    // text despite the check on the typed name.
    if (!zem::text::invalid_utf8_at(extension)) file_name += fmt::format(".{}", extension);
  }
  const std::size_t slash = old_path.rfind('/');
  if (slash == std::string_view::npos) return file_name;
  return fmt::format("{}/{}", old_path.substr(0, slash), file_name);
}

// A scene with every string value equal to `from` replaced, and how many
// were; none when nothing matched or the rewritten tree is no scene.
struct RewrittenScene {
  sf::SceneFile scene;
  std::size_t count = 0;
};
std::optional<RewrittenScene> rewrite_scene(const sf::SceneFile& scene, std::string_view from, std::string_view to) {
  // Going through the JSON tree reaches string values wherever they sit in the scene, without
  // listing the component fields that may hold a path. Turning the tree back into a scene then
  // checks that the result is still one.
  zem_json::Value tree = sf::scene_file_to_value(scene);
  const std::size_t count = replace_string_values(tree, from, to);
  if (count == 0) return std::nullopt;
  auto rewritten = sf::scene_file_from_value(tree);
  if (!rewritten) return std::nullopt;
  return RewrittenScene{std::move(*rewritten), count};
}

// Replaces every non-overlapping occurrence; gives how many there were.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t count = 0;
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // matched again: "a" to "aa" in "aba" gives "aabaa" and a count of 2. `from` must not be empty;
  // the callers here pass quoted paths, which have at least the two quotes.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

// One file a rename rewrites: its bytes before and after.
struct PlannedWrite {
  std::string path;  // where the file is once renamed
  // Kept so that undo_rename can restore the file without reading anything again.
  std::string before;
  std::string after;
};

// Everything a rename changes, worked out before anything is touched.
struct RenamePlan {
  std::string old_path, new_path;
  // The number of references reported to the user: those in the World, in scene and diagram files,
  // in scripts, and the main scene entry. Changes to the saved scene and the undo and redo steps
  // are left out, as they are further copies of scene data.
  std::size_t count = 0;
  // Empty when no string in the current World equals the old path; apply_to_state then leaves the
  // World alone.
  std::optional<sf::SceneFile> world_scene;
  std::optional<sf::SceneFile> saved_scene;
  std::vector<std::pair<std::size_t, sf::SceneFile>> undo, redo;  // index, rewritten step
  std::vector<PlannedWrite> writes;
  std::vector<std::string> rewritten_scripts;  // old project paths
  std::optional<zem_resource::ProjectConfig> config;
};

void plan_stack(const std::vector<sf::SceneFile>& stack, const RenamePlan& plan,
                std::vector<std::pair<std::size_t, sf::SceneFile>>& out) {
  // Steps that do not name the old path are left out, so the index has to be stored with the
  // rewritten ones. The stacks must keep their order and length until apply_to_state puts the
  // steps back by index.
  for (std::size_t i = 0; i < stack.size(); ++i)
    if (auto rewritten = rewrite_scene(stack[i], plan.old_path, plan.new_path))
      out.emplace_back(i, std::move(rewritten->scene));
}

// The scene and diagram files whose JSON names the old path, rewritten in
// their writers' forms.
void plan_documents(const Resources& files, const std::optional<std::string>& scene_path, RenamePlan& plan) {
  std::vector<std::string> paths = files.files_with_extension(sf::kSceneExtension);
  for (std::string& path : files.files_with_extension("zdiagram")) paths.push_back(std::move(path));
  for (const std::string& path : paths) {
    auto text = files.read_text(path);
    // Files that cannot be read, parsed or turned back into a scene are skipped without stopping
    // the rename; they keep their contents.
    if (!text) continue;
    auto tree = zem_json::read_text<zem_json::Value>(*text);
    if (!tree) continue;
    const std::size_t count = replace_string_values(*tree, plan.old_path, plan.new_path);
    if (count == 0) continue;
    std::string after;
    if (path.ends_with(".zscene")) {
      auto scene = sf::scene_file_from_value(*tree);
      if (!scene) continue;
      after = sf::write_scene_file(*scene);
    } else {
      after = zem_json::to_pretty_text(*tree) + "\n";
    }
    // The writes happen after the move, so a file that names itself has to be written under its
    // new name. Writing to the old path would bring that name back.
    std::string target = path == plan.old_path ? plan.new_path : path;
    // The open scene's references were counted in the World already.
    if (!(plan.world_scene && scene_path == target)) plan.count += count;
    plan.writes.push_back({std::move(target), std::move(*text), std::move(after)});
  }
}

void plan_scripts(const Resources& files, RenamePlan& plan) {
  // The quotes are part of the search text, so a script matches where a whole string literal is
  // the path: "a.png" is found, but not "ui/a.png" or "a.png.bak". This is a text search, not a
  // parse, so a quoted path inside a comment changes too.
  const std::string from = fmt::format("\"{}\"", plan.old_path);
  const std::string to = fmt::format("\"{}\"", plan.new_path);
  for (const std::string& path : files.files_with_extension("x")) {
    auto text = files.read_text(path);
    if (!text) continue;
    std::string after = *text;
    const std::size_t count = replace_all(after, from, to);
    if (count == 0) continue;
    plan.count += count;
    // Keeps the old path even for the renamed script, because apply_to_state looks up the tabs
    // before it renames them.
    plan.rewritten_scripts.push_back(path);
    plan.writes.push_back({path == plan.old_path ? plan.new_path : path, std::move(*text), std::move(after)});
  }
}

zem::Result<RenamePlan> plan_rename(const EditorState& state, std::string old_path, std::string new_path) {
  const zem_resource::Project& project = *state.project;
  RenamePlan plan;
  plan.old_path = std::move(old_path);
  plan.new_path = std::move(new_path);
  // Uses the scene as it stands in the World, so edits not yet saved are carried through the
  // rename.
  if (auto world = rewrite_scene(sf::collect_current_scene(state.app->world), plan.old_path, plan.new_path)) {
    plan.world_scene = std::move(world->scene);
    plan.count = world->count;
  }
  // The saved scene is rewritten as well, because unsaved work is recognised by comparing it with
  // the World. Changing one side alone would make a rename look like an edit.
  if (auto saved = rewrite_scene(state.saved_scene, plan.old_path, plan.new_path))
    plan.saved_scene = std::move(saved->scene);
  plan_stack(state.undo_stack, plan, plan.undo);
  plan_stack(state.redo_stack, plan, plan.redo);
  std::optional<std::string> scene_path = state.scene_path;
  // plan_documents compares this with paths as they are after the move, so the open scene needs
  // its new name here already.
  if (scene_path == plan.old_path) scene_path = plan.new_path;
  plan_documents(project.resources, scene_path, plan);
  plan_scripts(project.resources, plan);
  // The change is made on a copy of the config, and the editor's own one is replaced once the
  // files are written. If the project file cannot be read, the rename stops here with nothing
  // touched.
  if (project.config.project.main_scene == plan.old_path) {
    auto before = project.resources.read_text(zem_resource::kProjectFileName);
    if (!before) return zem::fail(std::move(before));
    plan.config = project.config;
    plan.config->project.main_scene = plan.new_path;
    plan.writes.push_back({std::string(zem_resource::kProjectFileName), std::move(*before),
                           zem_resource::project_config_to_toml(*plan.config)});
    plan.count += 1;
  }
  return plan;
}

zem::Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX systems rename silently replaces a file already at the target, so rename_project_file
  // looks for a conflict before it calls this.
  if (std::rename(from.c_str(), to.c_str()) != 0) return zem::fail("{}", std::strerror(errno));
  return {};
}

// Puts back the bytes of the files already replaced, newest first, and the
// old name. What cannot be put back is logged: the caller's error says why
// the rename stopped.
void undo_rename(const Resources& files, const ReplaceProjectFile& replace, const RenamePlan& plan, std::size_t written,
                 const std::filesystem::path& old_fs, const std::filesystem::path& new_fs) {
  auto log = zem::log::target("zem_editor::project_files");
  // `written` is the number of writes that succeeded: if the write at index 2 fails, 2 is passed
  // and entries 1 and 0 are put back. Testing before decrementing keeps the unsigned index from
  // wrapping.
  for (std::size_t i = written; i-- > 0;) {
    const PlannedWrite& w = plan.writes[i];
    if (auto r = replace(files, w.path, w.before); !r)
      log->error("putting back {} after a failed rename: {}", w.path, r.error().to_string());
  }
  // The name goes back last, because the planned paths above refer to the file under its new name.
  if (auto r = rename_entry(new_fs, old_fs); !r)
    log->error("renaming {} back to {}: {}", plan.new_path, plan.old_path, r.error().to_string());
}

zem::Error nothing_changed(zem::Error error, std::string_view old_path) {
  return std::move(error).context(fmt::format("renaming {} failed; nothing was changed", old_path));
}

// Selects the object at this position in hierarchy order, or nothing.
void reselect(EditorState& state, std::optional<std::size_t> position) {
  // The selection is restored by position because reset_world rebuilds the World, and an entity
  // from before cannot be relied on to mean the same object. A position beyond the end leaves
  // nothing selected.
  const std::vector<zem_ecs::Entity> order = entities_in_hierarchy_order(state.app->world);
  state.selection.reset();
  if (position && *position < order.size()) state.selection = order[*position];
}

// Applies the prepared changes to the editor state once the files hold them.
zem::Result<void> apply_to_state(EditorState& state, RenamePlan& plan) {
  // Reloading the World is the one step here that can fail, so it comes first. When it does, the
  // saved scene, history, tabs and config have not been altered, and the caller can still undo the
  // files from the plan.
  if (plan.world_scene) {
    // Both the position and the old scene must be taken before reset_world replaces the World they
    // come from.
    const std::optional<std::size_t> position = selection_position(state);
    const sf::SceneFile before = sf::collect_current_scene(state.app->world);
    auto spawned = reset_world(state, *plan.world_scene);
    if (!spawned) {
      // The failed reload left the World empty: the old scene goes back,
      // its files being put back by the caller.
      if (auto back = reset_world(state, before); !back) report_error(state, std::move(back.error()));
      reselect(state, position);
      return zem::fail(std::move(spawned));
    }
    reselect(state, position);
    // Collected again from the reloaded World, so the record matches what the World now holds
    // rather than the planned scene.
    state.recorded_scene = sf::collect_current_scene(state.app->world);
  }
  if (plan.saved_scene) state.saved_scene = std::move(*plan.saved_scene);
  for (auto& [index, scene] : plan.undo) state.undo_stack[index] = std::move(scene);
  for (auto& [index, scene] : plan.redo) state.redo_stack[index] = std::move(scene);
  if (state.scene_path == plan.old_path) state.scene_path = plan.new_path;
  const std::string from = fmt::format("\"{}\"", plan.old_path);
  const std::string to = fmt::format("\"{}\"", plan.new_path);
  // Both texts of a tab are changed in the same way. Unsaved edits survive, and a tab without
  // edits still has equal texts and does not begin to look modified.
  for (CodeTab& tab : state.code_tabs) {
    if (std::find(plan.rewritten_scripts.begin(), plan.rewritten_scripts.end(), tab.path) !=
        plan.rewritten_scripts.end()) {
      replace_all(tab.text, from, to);
      replace_all(tab.saved_text, from, to);
    }
  }
  // Runs after the loop above, which finds its tabs by their old paths.
  for (CodeTab& tab : state.code_tabs)
    if (tab.path == plan.old_path) tab.path = plan.new_path;
  if (plan.config) state.project->config = std::move(*plan.config);
  return {};
}

}  // namespace

std::string_view new_interface_text() { return kInterfaceTemplate; }

std::optional<std::string> new_script(EditorState& state, std::string_view name) {
  if (!state.project) {
    set_status(state, "Open or create a project first (Project menu)");
    return std::nullopt;
  }
  // Cleans the typed name in three steps: a trailing ".x" goes, path_slug makes it usable as a
  // path, and underscores and slashes are cut from both ends. A slug of "_ai/patrol_" gives
  // "ai/patrol", and so "scripts/ai/patrol.x". If nothing but such characters is left, the name
  // counts as empty.
  std::string cleaned = path_slug(strip_suffixes(zem::text::trim_white_space(name), ".x"));
  const std::size_t first = cleaned.find_first_not_of("_/");
  cleaned =
      first == std::string::npos ? std::string() : cleaned.substr(first, cleaned.find_last_not_of("_/") + 1 - first);
  if (cleaned.empty()) {
    set_status(state, "Type a script name first");
    return std::nullopt;
  }
  std::string path = fmt::format("scripts/{}.x", cleaned);
  const Resources& files = state.project->resources;
  // An existing script is opened as it is, never overwritten.
  const bool exists = files.exists(path);
  if (!exists) {
    // The type is named after the last path part alone, so folders in the script name do not enter
    // it.
    const std::string type_name = script_type_name(file_name_of(cleaned));
    if (auto written = files.write(path, new_script_text(type_name)); !written) {
      report_error(state, std::move(written.error()));
      return std::nullopt;
    }
  }
  refresh_file_list(state, true);
  open_script(state, path);
  set_status(state, fmt::format("{} {}", exists ? "Opened" : "Created", path));
  return path;
}

zem::Result<std::string> new_interface_file(EditorState& state, std::string_view name) {
  if (!state.project) return zem::fail("open or create a project first");
  const std::string cleaned = identifier_slug(strip_suffixes(name, ".xui"));
  if (cleaned.empty()) return zem::fail("Give the interface a name");
  std::string path = fmt::format("interfaces/{}.xui", cleaned);
  const Resources& files = state.project->resources;
  // Unlike new_script, which opens a file that is already there, this reports an existing one as
  // an error.
  if (files.exists(path)) return zem::fail("{} already exists", path);
  if (auto written = files.write(path, kInterfaceTemplate); !written) return zem::fail(std::move(written));
  refresh_file_list(state, true);
  return path;
}

void open_script(EditorState& state, std::string_view path) {
  // A script that is already open has its tab activated and is not read again, so unsaved edits in
  // that tab are kept.
  for (std::size_t i = 0; i < state.code_tabs.size(); ++i) {
    if (state.code_tabs[i].path == path) {
      state.active_tab = i;
      return;
    }
  }
  if (!state.project) return;
  auto text = state.project->resources.read_text(path);
  if (!text) {
    report_error(state, std::move(text.error()));
    return;
  }
  std::optional<std::string> error = script_error_text(path, *text);
  // Both texts start as the file's contents, so the new tab counts as unmodified. A parse error is
  // stored with the tab but does not keep it from opening.
  state.code_tabs.push_back(CodeTab{std::string(path), *text, *text, std::move(error)});
  state.active_tab = state.code_tabs.size() - 1;
}

void save_script(EditorState& state, std::size_t index) {
  if (!state.project) return;
  // An index beyond the open tabs is a mistake in the caller, not something the user can cause to
  // be reported, so it panics.
  if (index >= state.code_tabs.size())
    zem::panic("code tab {} does not exist ({} are open)", index, state.code_tabs.size());
  CodeTab& tab = state.code_tabs[index];
  if (auto written = state.project->resources.write(tab.path, tab.text); !written) {
    report_error(state, std::move(written.error()));
    return;
  }
  // Updated after the write has succeeded; a failed save leaves the tab marked by its differing
  // texts. A script with parse errors is saved all the same, and the status line shows the error.
  tab.saved_text = tab.text;
  tab.error = script_error_text(tab.path, tab.text);
  set_status(state, tab.error ? fmt::format("Saved with errors: {}", *tab.error) : fmt::format("Saved {}", tab.path));
}

zem::Result<void> delete_file(EditorState& state, std::string_view path) {
  // The refusals come before the path is resolved, so nothing on disk is looked at while the game
  // runs or for the active scene.
  if (state.playing) return zem::fail("Stop the game before deleting files");
  if (state.scene_path == path) return zem::fail("The active scene cannot be deleted");
  if (!state.project) return zem::fail("no project open");
  auto file = resolve_inside(state.project->resources, path);
  if (!file) return zem::fail(std::move(file));
  if (!names_regular_file(*file)) return zem::fail("{} no longer exists", path);
  // A link goes itself; its target stays.
  if (::unlink(file->c_str()) != 0)
    return zem::fail(zem::Error(std::strerror(errno)).context(fmt::format("deleting {}", path)));
  refresh_file_list(state, true);
  return {};
}

zem::Result<RenameResult> rename_project_file(EditorState& state, std::string_view path, std::string_view name) {
  // Uses the ordinary resource write; the other overload takes the writer from its caller and uses
  // it for both the changes and their undoing.
  return rename_project_file(
      state, path, name,
      [](const Resources& files, std::string_view file, std::string_view text) { return files.write(file, text); });
}

zem::Result<RenameResult> rename_project_file(EditorState& state, std::string_view path, std::string_view name,
                                              const ReplaceProjectFile& replace) {
  if (state.playing) return zem::fail("Stop the game before renaming files");
  if (!state.project) return zem::fail("no project open");
  name = zem::text::trim_white_space(name);
  if (name.empty()) return zem::fail("Give it a name");
  // A name that is not UTF-8 would show in listings only in a lossy form
  // that names no file, so it could never be reached again.
  if (zem::text::invalid_utf8_at(name)) return zem::fail("Names must be valid UTF-8 text");
  if (!name_allowed(name)) return zem::fail("Names can't contain / \\ : * ? \" < > | or start with a dot");
  std::string new_path = renamed_path(path, name);
  // An unchanged name succeeds with a count of 0 and touches neither files nor state.
  if (new_path == path) return RenameResult{std::move(new_path), 0};

  const Resources& files = state.project->resources;
  auto old_fs = resolve_inside(files, path);
  if (!old_fs) return zem::fail(std::move(old_fs));
  auto new_fs = resolve_inside(files, new_path);
  if (!new_fs) return zem::fail(std::move(new_fs));
  if (!names_regular_file(*old_fs)) return zem::fail("{} no longer exists", path);
  struct stat old_st {
  }, new_st{};
  // lstat does not follow links, so even a dangling link at the new path counts as a taken name
  // and is not overwritten.
  if (::lstat(new_fs->c_str(), &new_st) == 0) {
    // Only a change of letter case on a file system that ignores case finds
    // the old file itself there.
    const bool same_object =
        ::lstat(old_fs->c_str(), &old_st) == 0 && old_st.st_dev == new_st.st_dev && old_st.st_ino == new_st.st_ino;
    // Lets "Hero.png" become "hero.png" where both names lead to the same file. Letters are
    // compared byte by byte, and the matching device and inode numbers are needed as well.
    const bool case_only =
        new_path.size() == path.size() && std::equal(path.begin(), path.end(), new_path.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    if (!(case_only && same_object))
      return zem::fail("There's already a file called {}", zem::text::lossy_utf8(file_name_of(new_path)));
  }

  // Planned before the move, while the files can still be read under their old names. A failure
  // here leaves the disk and the state as they were.
  auto plan = plan_rename(state, std::string(path), new_path);
  if (!plan) return zem::fail(std::move(plan));

  if (auto moved = rename_entry(*old_fs, *new_fs); !moved)
    return zem::fail(std::move(moved), fmt::format("renaming {}", path));
  for (std::size_t i = 0; i < plan->writes.size(); ++i) {
    // On failure the index of the failed write is passed on, so undo_rename restores the entries
    // before it and not this one. A replace function must therefore leave its file unchanged when
    // it reports an error.
    if (auto written = replace(files, plan->writes[i].path, plan->writes[i].after); !written) {
      undo_rename(files, replace, *plan, i, *old_fs, *new_fs);
      return std::unexpected(nothing_changed(std::move(written.error()), path));
    }
  }
  const std::size_t count = plan->count;
  if (auto applied = apply_to_state(state, *plan); !applied) {
    // All writes had succeeded by now, so the whole list is put back, followed by the old name.
    undo_rename(files, replace, *plan, plan->writes.size(), *old_fs, *new_fs);
    return std::unexpected(nothing_changed(std::move(applied.error()), path));
  }
  refresh_file_list(state, true);
  return RenameResult{std::move(new_path), count};
}

}  // namespace zem_editor
