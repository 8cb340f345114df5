// The New asset, Rename and Delete dialogs: each draws its box while its
// field of the feature's record is present and does the file work through the editor
// state's operations when confirmed. The work itself is also callable
// without drawing. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// The texts of the New asset dialog for a kind.
struct NewAssetTexts {
  std::string_view title;        // "New script"
  std::string_view hint;         // "e.g. enemy"
  std::string_view destination;  // "scripts/<name>.x"
};
const NewAssetTexts& new_asset_texts(NewAssetKind kind);

// The dialogs, drawn while their state is present.
void new_asset_modal(EditorContext& ctx);
// Closes the New asset dialog, whatever it was opened for.
void close_new_asset_modal(AssetsState& assets);
void rename_asset_modal(EditorContext& ctx);
void delete_asset_modal(EditorContext& ctx);

// What "Create" does with the typed name. An empty name (for scenes also
// one that is empty once ".zscene" is removed) keeps the dialog open with
// "Type a name first"; otherwise the dialog closes and the asset is made:
// failures go to the console and the status line. A scene never replaces
// a file: an existing one gives "{} already exists".
void submit_new_asset(EditorContext& ctx);

// The project path a scene name gives: every trailing ".zscene" removed,
// the rest through identifier_slug, in "scenes/"; none when nothing is left.
std::optional<std::string> new_scene_path(std::string_view name);

// What "Rename" does with the typed name: the file is renamed with its
// references, every feature is told (the preview follows it) and the status
// line says so; a failure stays in the dialog.
void submit_rename(EditorContext& ctx);

// The status line's note on the references a rename rewrote: "" for none,
// " · 1 reference updated", " · {} references updated".
std::string reference_note(std::size_t references);

// The rename dialog's fixed texts for a path: the extension shown after
// the name (".x", or "" for none) and the folder ("scripts/", or "").
std::string rename_extension_text(std::string_view path);
std::string rename_folder_text(std::string_view path);

// What "Delete" does: the file goes, every feature is told (a preview or
// draft of it closes) and the status line says so; a failure stays in the
// dialog.
void submit_delete(EditorContext& ctx);

// Opens the New asset dialog for a kind; refused in the status line
// without a project.
void open_new_asset_modal(EditorContext& ctx, NewAssetKind kind);

// Opens the New scene dialog that saves what the World holds, for an open
// scene whose file could not be loaded; with `close_after` the editor
// closes once the objects are saved or let go.
void open_keep_objects_modal(EditorState& state, AssetsState& assets, bool close_after);
// While the open scene's file could not be loaded, the scene view shows an
// empty World: a notice over the view, above its toolbar, says why for as
// long as it lasts, and offers the dialog above to keep what is added.
void scene_load_notice(EditorState& state, AssetsState& assets);
// What closing asks first: while objects added to a scene that could not be
// loaded are not saved, the dialog above opens and the editor stays.
bool keep_unsaved_objects_before_closing(EditorState& state, AssetsState& assets);
// The Save command: the open scene, or the dialog above when the scene's
// file could not be loaded.
void save_scene_command(EditorState& state, AssetsState& assets);

// The rename dialog's starting name for a project path: the last component
// without its last extension (a name whose only "." is its first character
// is kept whole; no file name gives "").
std::string rename_stem(std::string_view path);

// Opens the rename dialog for a project file, its name field holding the
// stem, focused; replaces a rename already open and leaves its error.
void open_rename_modal(AssetsState& assets, std::string_view path);

}  // namespace zem_editor
