// The audio module: the Audio resource (clip cache, output device, the
// shared Mixer), the editor's sound previews, and the game side: sound
// sources turned into voices by the system update_audio, and the sound
// commands of scripts and diagrams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_audio/device.hpp"
#include "zem_audio/mixer.hpp"
#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/audio.hpp"

namespace zem_core {
class App;
}
namespace zem_resource {
class Resources;
}

namespace zem_audio {

using zem_gamesys::audio::AudioSource;
using zem_gamesys::audio::Rolloff;

// A path whose decoding failed once; later loads fail at once.
struct FailedClip {};

struct Audio {
  static constexpr std::string_view kTypeName = "zem_audio::Audio";

  Audio();

  // Path exactly as passed to the clip or a remembered failure.
  std::unordered_map<std::string, std::variant<SharedClip, FailedClip>> clips;
  // Entity whose AudioSource plays to the key of its voice.
  std::unordered_map<zem_ecs::Entity, std::uint64_t> object_voices;
  std::optional<OutputDevice> device;
  std::uint32_t device_sample_rate = 0;
  // Raised before each use: the first key is 2. Key 0 is the preview voice.
  std::uint64_t next_key = 1;
  std::shared_ptr<SharedMixer> mixer;
  bool output_enabled = false;
  bool open_attempted = false;
  bool started = false;  // the start pass ran since play began

  // Without a running device, update_audio advances the voices itself by
  // the frame's time: the fraction of a frame carried over, and the block
  // it renders into (allocated on first need).
  double idle_carry = 0.0;
  std::vector<float> idle_block;
};

// Inserts a new Audio (output enabled as given) and registers the
// play-only system "update_audio" in stage Last.
void install_audio(bool output, zem_core::App& app);

// The decoded clip of a project path, read through Resources once and
// cached under the path exactly as given (failures too).
zem::Result<SharedClip> load_sound_clip(Audio& audio, const zem_resource::Resources& resources,
                                        const std::string& path);

// Opens the output device on first need; at most one attempt per Audio,
// none when output is disabled. A failure logs one "sound is off" warning.
void ensure_audio_output(Audio& audio);

// The rate the Mixer renders at while a device is open; none otherwise.
std::optional<std::uint32_t> output_sample_rate(Audio& audio);

// ---------------------------------------------------------------- editor previews

// Plays a sound file on the preview voice (replacing an earlier preview and
// any stream); returns its length in seconds at that pitch.
zem::Result<float> play_preview(Audio& audio, const zem_resource::Resources& resources, const std::string& path,
                                float volume, float pitch);
void stop_preview(Audio& audio);
bool is_preview_playing(Audio& audio);
// Plays the blocks of a channel (interleaved stereo at the output rate)
// instead of the preview voice until the sender is dropped.
void set_preview_stream(Audio& audio, SampleReceiver receiver);

// ---------------------------------------------------------------- game sounds

// Where the sound is heard from: the active camera, else the origin.
struct Listener {
  glm::vec3 position{0.0f};
  glm::vec3 right{1.0f, 0.0f, 0.0f};
};
Listener compute_listener(const zem_ecs::World& world);

struct SpatialMix {
  float gain = 0.0f;
  float pan = 0.0f;
};
// Gain after distance rolloff and pan (at most ±0.85) of a source heard
// from the listener; a source that isn't spatial gets its volume, centred.
SpatialMix mix_spatial_source(const AudioSource& source, glm::vec3 position, const Listener& listener);

// Starts (or restarts from the beginning) the voice of an entity's
// AudioSource. Load failures go to the Console (source "audio").
void play_audio_source(zem_ecs::World& world, Audio& audio, zem_ecs::Entity entity, const Listener& listener);

// The system: start pass, sound commands, voice update, ObjectVoices.
void update_audio(zem_ecs::World& world);

// Leaving play mode: drops the voices of sound sources, pending sound
// commands and the start flag; one-shot sounds and previews play on.
void stop_game_sounds(zem_ecs::World& world);

}  // namespace zem_audio
