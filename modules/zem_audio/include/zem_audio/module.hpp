// The engine module "audio": sound sources play through the output device.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_audio {

inline constexpr std::string_view kAudioRequires[] = {"gamesys"};
// Installs with install_audio (output as given); stops the game's sounds.
zem_core::Module audio_module(bool sound_output);

}  // namespace zem_audio
