// The assets feature's own record: the New asset, Rename and Delete
// dialogs (each open while its field says so) and the Console's counters
// as the panel and the status bar last read them. One exists per editor,
// made fresh by the feature's row and reached with
// `ctx.state<AssetsState>()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem_editor {

// What the New asset dialog creates.
enum class NewAssetKind : std::uint8_t { Script = 0, Scene = 1, Interface = 2 };

// The rename dialog's record: the file and the name being typed for it
// (without its extension).
struct RenameModal {
  std::string path;  // project path
  std::string name;
  bool focus_name = false;  // the name field takes the keyboard focus next frame
  friend bool operator==(const RenameModal&, const RenameModal&) = default;
};

struct AssetsState {
  static constexpr std::string_view kTypeName = "zem_editor::AssetsState";

  NewAssetKind new_asset_kind = NewAssetKind::Script;
  std::optional<std::string> new_asset_name;
  bool focus_new_asset_name = false;
  // The New scene dialog saves what the World holds instead of a starter
  // scene (the open scene's file could not be loaded); the editor closes
  // once that is saved or let go when `close_after_new_scene` is set.
  bool new_scene_keeps_objects = false;
  bool close_after_new_scene = false;
  std::optional<std::string> new_scene_error;  // why the last save of those objects failed
  std::optional<RenameModal> rename;
  std::optional<std::string> rename_error;
  std::optional<std::string> delete_path;
  std::optional<std::string> delete_error;

  std::uint64_t console_seen = 0;  // the Console's change counter as the panel last read it
  // The Console's error counter as the status bar last took in, while the
  // Console showed.
  std::uint64_t console_errors_seen = 0;
};

}  // namespace zem_editor
