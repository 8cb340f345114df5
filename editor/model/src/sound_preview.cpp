/*
 * Switches the preview of a project sound on or off. Asking again for the path that is playing
 * stops it, while another path starts a new preview and is remembered in the state's
 * sound_preview. Without a project or an Audio resource nothing happens.
 */
#include "zem_editor_model/sound_preview.hpp"

#include "zem_audio/audio.hpp"

namespace zem_editor {

void toggle_sound_preview(EditorState& state, const std::string& path) {
  if (!state.project) return;
  std::optional<zem::Error> failed;
  bool silent = false;
  {
    auto audio = state.app->world.try_resource_mut<zem_audio::Audio>();
    if (!audio) return;
    // A matching path alone is not proof of playback: a sound that has run out is started again
    // instead of stopped.
    if (state.sound_preview == path && zem_audio::is_preview_playing(*audio)) {
      zem_audio::stop_preview(*audio);
      state.sound_preview.reset();
      return;
    }
    auto played = zem_audio::play_preview(*audio, state.project->resources, path, 1.0f, 1.0f);
    if (played) {
      zem_audio::ensure_audio_output(*audio);
      silent = !audio->device;
    } else {
      failed = std::move(played.error());
    }
  }
  // The Audio handle is released first: reporting writes the Console.
  if (failed) return report_error(state, std::move(failed));
  state.sound_preview = path;
  if (silent) set_status_text(state, "No audio output device found, so previews are silent");
}

}  // namespace zem_editor
