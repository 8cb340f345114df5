// What the Assets panel draws inside its groups: the rows of one group with
// their clicks, double clicks, drags, F2 and context menu; the "+" buttons
// of the group headers and of the panel; and the pieces the asset dialogs
// share (their button row and the rename name field). Clicks are recorded
// while the rows draw and carried out afterwards, since they change the
// file list the rows are drawn from. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

// A press on a row, carried out after the rows: `double_click` when it
// came soon after the previous press on the same row.
struct AssetClick {
  const FileKind* group = nullptr;
  std::string path;
  bool double_click = false;
};

// The height of one row in points.
inline constexpr float kAssetRowHeight = 22.0f;

// Draws the group's rows (project paths in the panel's order) at the
// content width, then 4 points of space; presses are appended to `clicks`.
void asset_group_rows(EditorContext& ctx, std::span<const std::string* const> rows, const FileKind& group,
                      const std::optional<std::string>& active_scene, float width, std::vector<AssetClick>& clicks);

// Carries out one press: a click opens the file by its kind's row when a
// feature gives one (a scene, an Interface), else in the Preview; then for
// a double click on the previewed row (any Fab row) the group's second
// action.
void apply_asset_click(EditorContext& ctx, const AssetClick& click);

// A click on a Scenes row: refused while playing; the changed scene is
// saved first (a failure stops the switch), then the scene opens; the
// preview closes in every case that gets that far.
void switch_scene_from_assets(EditorContext& ctx, std::string_view path);

// A double click on a Sprites, Sounds or Models row: the file becomes an
// object of the scene (an SVG is first stored as a PNG in sprites/, an
// identical one reused; a model other than OBJ or .zmodel is converted
// first), then the preview closes. Nothing while playing.
void place_asset_in_scene(EditorContext& ctx, const FileKind& group, std::string_view path);

// The project path a picture is placed with as a Sprite's texture: the
// file itself when the engine reads it as it is, else (an SVG) a PNG
// stored in sprites/, an identical one reused.
zem::Result<std::string> sprite_texture(EditorState& state, std::string_view path);

// A double click on a Fabs row: the Fab's objects are spawned, its root at
// the camera's target and selected, the roots renumbered. Errors are
// reported.
void place_fab(EditorState& state, const EditorView& view, std::string_view path);

// Whether a Models row can be placed at once: an OBJ file or an imported
// .zmodel, any letter case.
bool usable_model(std::string_view path);

// The "+" on the header of a group whose kind the Assets panel makes new
// files of.
void group_new_button(EditorContext& ctx, const AssetCreation& creation);

// How the Assets panel makes a new file of the kind: the first asset kind
// row of the kind that says; null for none.
const AssetCreation* asset_creation(const EditorContext& ctx, AssetKind kind);

// The "+" menu button of the Assets panel's header (a submenu inside
// another menu).
void assets_plus_menu(EditorContext& ctx);

// The entries of a row's context menu, drawn into the open menu.
void asset_context_menu(EditorContext& ctx, const FileKind& group, std::string_view path);

// The confirm-and-cancel row of an asset dialog, `width` wide and laid out
// from its right end: a click on the confirm button sets `confirm`, on
// "Cancel" `cancel`.
enum class AssetDialog : std::uint8_t { NewAsset, Rename, Delete, SaveScene };
void dialog_buttons(AssetDialog dialog, float width, bool& confirm, bool& cancel);

// The rename dialog's name field in a row `row_width` wide, with the fixed
// extension shown after it in a chip (none when empty). A set
// `focus_request` is cleared and gives the field the keyboard with the
// cursor after the last character.
void rename_name_field(std::string& name, std::string_view extension, bool& focus_request, float row_width);

// The Assets panel's new-item menu: an entry for each asset kind row that
// makes new files, in the rows' order, then Import files.
void asset_new_menu(EditorContext& ctx);
// Opens the rename dialog for a project file, its name field holding the
// file's stem.
void begin_asset_rename(AssetsState& assets, std::string_view path);

}  // namespace zem_editor
