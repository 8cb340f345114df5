// The programs the installed Circuits let the editor start beside itself:
// another player window ("+1 player") and the shader Circuit's own editor
// ("Shaders"). Each child lives on without the editor; a thread of its own
// reaps it when it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Whether the installed Circuits let players join each other ("+1 player").
bool offers_extra_player(const std::vector<zem_circuit::Manifest>& circuits);
// Whether the shader Circuit's own editor can be opened ("Shaders").
bool offers_shaders_editor(const std::vector<zem_circuit::Manifest>& circuits);
// The editor's own program; none when the system does not say.
std::optional<std::filesystem::path> own_executable();
// Starts the player next to `executable` on the open project and sets the
// status line to what happened.
void start_extra_player(EditorState& state, const std::optional<std::filesystem::path>& executable);
// Starts `executable` as the host of the shader Circuit's editor for the
// open project.
zem::Result<void> start_shaders_editor(const EditorState& state, const std::optional<std::filesystem::path>& executable,
                                       bool light_theme, const std::optional<std::filesystem::path>& settings_folder);

}  // namespace zem_editor
