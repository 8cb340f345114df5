#include "zem_audio/module.hpp"

#include "zem_audio/audio.hpp"

namespace zem_audio {

zem_core::Module audio_module(bool sound_output) {
  return {"audio", kAudioRequires, [sound_output](zem_core::App& app) { install_audio(sound_output, app); },
          stop_game_sounds};
}

}  // namespace zem_audio
