// Copies of unsaved work taken when the editor ends with an error.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Copies the unsaved scene into the settings folder's recovery/ (never over
// an existing file) and names each copy on standard error; returns the
// copies made.
std::vector<std::filesystem::path> save_recovery_copies(const EditorState& state,
                                                        const std::optional<std::filesystem::path>& settings_folder);

}  // namespace zem_editor
