// Listening to a project's sound file from the editor's panels.
#pragma once

#include <string>

#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Starts previewing the sound at this project path, or stops it when that
// same sound is still playing; another sound replaces the one playing.
// Nothing happens without a project or an audio engine; play errors are
// reported.
void toggle_sound_preview(EditorState& state, const std::string& path);

}  // namespace zem_editor
