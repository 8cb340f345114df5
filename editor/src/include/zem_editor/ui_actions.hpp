// Carrying out what the panels asked for after the frame: the file
// choosers, creating, opening and switching projects, importing files and
// publisher keys, and the theme choice.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

class EditorApp;
struct EditorUi;
struct ShellState;

// Takes the interface's whole action list (leaving it empty) and carries
// the actions out in list order.
void apply_ui_actions(EditorApp& app, EditorUi& ui, ShellState& shell);

// Saves what a project switch would lose: the changed scene, then each code
// tab whose text is unsaved, in tab order. A save that fails stops here with
// "Could not save {}" (the file).
zem::Result<void> save_before_leaving(EditorState& state);

// Where a folder chooser for `folder` starts: the first of it and its
// ancestors (nearest first) that exists as a folder, or none.
std::optional<std::filesystem::path> nearest_existing_folder(const std::optional<std::filesystem::path>& folder);

}  // namespace zem_editor
