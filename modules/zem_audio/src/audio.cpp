/*
 * Turns the sound sources and sound commands of a World into voices of the shared Mixer, and
 * serves the editor's previews through the same Mixer. Each update_audio run goes in a fixed
 * order: idle advance, listener, start pass, commands, voice refresh, then the set of sounding
 * entities. Clips come from a cache that also remembers failures. object_voices ties an entity to
 * its voice key; one-shot files and the preview use keys outside that map, so the refresh leaves
 * them alone. Every touch of the Mixer here happens under its mutex, since an output thread may be
 * pulling blocks from it at the same time.
 */
#include "zem_audio/audio.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "zem_audio/decode.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_audio {

using zem_ecs::Entity;
using zem_ecs::World;
namespace gs_audio = zem_gamesys::audio;

namespace {

// cos(π/4)·√2 in single precision: the pan law's gain at the centre.
constexpr float kCentreGain = 0.99999994f;

// The lower-case extension of the path's last component, empty when there
// is none (no dot, "..", or a name whose only dot leads it).
std::string format_hint(std::string_view path) {
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot counts: "sfx/Boom.old.WAV" gives "wav", while ".wav" has its dot at 0 and
  // gives an empty hint.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Falls back to the log when the World has no Console, so the message isn't lost.
void report_error(World& world, const zem::Error& error) {
  if (auto console = world.try_resource_mut<zem_core::Console>()) {
    zem_core::console_push(*console, 2, "audio", error.to_string());
  } else {
    zem::log::target("zem_audio")->error("{}", error.to_string());
  }
}

// Hands back a copy, so callers can go on to change the World while they still read files through
// it.
std::optional<zem_resource::Resources> frame_resources(const World& world) {
  if (auto r = world.try_resource<zem_resource::Resources>()) return *r;
  return std::nullopt;
}

// The translation is the fourth column of the matrix; an entity without a GlobalTransform counts
// as sitting at the origin.
glm::vec3 world_position(const World& world, Entity e) {
  if (auto g = world.get<zem_scene::GlobalTransform>(e)) return glm::vec3(g->matrix[3]);
  return glm::vec3(0.0f);
}

bool may_sound(const World& world, Entity e) {
  return zem_scene::is_active_in_hierarchy(world, e) &&
         !zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kAudio);
}

Voice make_voice(SharedClip clip, StereoGains gains, float pitch, bool looping) {
  Voice v;
  // Current and target gains start equal, so a new voice has no ramp up from silence that would
  // soften its attack.
  v.target_left = v.current_left = gains.left;
  v.target_right = v.current_right = gains.right;
  v.clip = std::move(clip);
  v.pitch = pitch;
  v.looping = looping;
  v.fresh = true;
  return v;
}

// With no device consuming the Mixer, the voices still move on with the
// frame's real time, so one-shot sounds end and what plays stays truthful.
void advance_without_device(const World& world, Audio& audio) {
  float dt = 0.0f;
  if (auto time = world.try_resource<zem_core::Time>()) dt = time->raw_delta;
  // Written as a negated comparison so that a NaN delta returns here too, before it could reach
  // the conversion to an integer.
  if (!(dt > 0.0f)) return;
  if (audio.idle_block.empty()) audio.idle_block.assign(kBlockFrames * 2, 0.0f);
  std::lock_guard lock(audio.mixer->mutex);
  Mixer& mixer = audio.mixer->mixer;
  // At 48000 Hz a frame of 1/60 s is about 800 sample frames, mixed as 480 and then 320. The
  // fraction cut off by floor is carried into the next call; without it the voices would slowly
  // fall behind real time.
  const double total = static_cast<double>(dt) * static_cast<double>(mixer.output_sample_rate) + audio.idle_carry;
  auto frames = static_cast<std::uint64_t>(std::floor(total));
  audio.idle_carry = total - static_cast<double>(frames);
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kBlockFrames));
    // The samples are thrown away; the call matters for moving read positions on and noting voices
    // that ended.
    mixer.mix_voices(std::span<float>(audio.idle_block.data(), n * 2));
    frames -= n;
  }
}

}  // namespace

// The Mixer is made here and not with the device, so the functions below can lock it whether or
// not any output was ever opened.
Audio::Audio() : mixer(std::make_shared<SharedMixer>()) {}

void install_audio(bool output, zem_core::App& app) {
  Audio audio;
  audio.output_enabled = output;
  app.world.insert_resource(std::move(audio));
  app.add_system(zem_core::Stage::Last, "update_audio", true, [](zem_core::App& a) { update_audio(a.world); });
}

zem::Result<SharedClip> load_sound_clip(Audio& audio, const zem_resource::Resources& resources,
                                        const std::string& path) {
  // The key is the path's exact text, so two spellings of one file are decoded and kept
  // separately.
  if (auto it = audio.clips.find(path); it != audio.clips.end()) {
    if (const auto* clip = std::get_if<SharedClip>(&it->second)) return *clip;
    return zem::fail("{} couldn't be played", path);
  }
  const std::string hint = format_hint(path);
  // Resources keeps every read inside the project folder (or the pack).
  zem::Result<SoundClip> decoded = [&]() -> zem::Result<SoundClip> {
    auto bytes = resources.read_bytes(path);
    if (!bytes) return zem::fail(std::move(bytes.error()));
    return decode_sound_file(*bytes, hint);
  }();
  if (!decoded) {
    // A failed read is remembered just like a failed decode, so a missing file isn't looked up
    // again each time a source tries to play.
    audio.clips.emplace(path, FailedClip{});
    zem::Error error = std::move(decoded.error()).context(path);
    // Later uses only say that the file couldn't be played: the cause is
    // told once, here.
    zem::log::target("zem_audio")->warn("{}", error.to_string());
    return zem::fail(std::move(error));
  }
  auto clip = std::make_shared<const SoundClip>(std::move(*decoded));
  // Cache, caller and voices share one clip; a playing voice keeps its samples alive by itself.
  audio.clips.emplace(path, clip);
  return clip;
}

void ensure_audio_output(Audio& audio) {
  if (!audio.output_enabled || audio.open_attempted) return;
  // Set before the attempt, so a failure also counts and a machine without sound doesn't retry and
  // warn every time.
  audio.open_attempted = true;
  auto device = open_alsa_output(audio.mixer);
  if (!device) {
    zem::log::target("zem_audio")->warn("sound is off: {}", device.error().to_string());
    return;
  }
  zem::log::target("zem_audio")->info("audio output: {} Hz", device->sample_rate());
  audio.device.reset();
  audio.device_sample_rate = device->sample_rate();
  audio.device.emplace(std::move(*device));
}

std::optional<std::uint32_t> output_sample_rate(Audio& audio) {
  ensure_audio_output(audio);
  if (!audio.device) return std::nullopt;
  std::lock_guard lock(audio.mixer->mutex);
  return audio.mixer->mixer.output_sample_rate;
}

zem::Result<float> play_preview(Audio& audio, const zem_resource::Resources& resources, const std::string& path,
                                float volume, float pitch) {
  // Loaded before anything is replaced: if this fails, the running preview or stream plays on.
  auto clip = load_sound_clip(audio, resources, path);
  if (!clip) return zem::fail(std::move(clip.error()));
  ensure_audio_output(audio);
  const float frames = static_cast<float>((*clip)->frames.size());
  const float rate = static_cast<float>(std::max<std::uint32_t>((*clip)->sample_rate, 1));
  {
    std::lock_guard lock(audio.mixer->mutex);
    audio.mixer->mixer.set_stream(std::nullopt);
    const float g = volume * kCentreGain;
    audio.mixer->mixer.insert_voice(0, make_voice(*clip, StereoGains{g, g}, pitch, false));
  }
  // std::max would pass a NaN pitch through, hence the separate test. The floor keeps the division
  // finite: 96000 frames at 48000 Hz and pitch 2 give 1 s, and pitch 0 is counted as 0.01, giving
  // 200 s.
  const float speed = std::isnan(pitch) ? 0.01f : std::max(pitch, 0.01f);
  return frames / rate / speed;
}

void stop_preview(Audio& audio) {
  std::lock_guard lock(audio.mixer->mutex);
  audio.mixer->mixer.remove_voice(0);
  audio.mixer->mixer.set_stream(std::nullopt);
}

// Turns false once the voice has played out as well as after a stop; a preview stream doesn't
// count.
bool is_preview_playing(Audio& audio) {
  std::lock_guard lock(audio.mixer->mutex);
  return audio.mixer->mixer.contains_voice(0);
}

void set_preview_stream(Audio& audio, SampleReceiver receiver) {
  std::lock_guard lock(audio.mixer->mutex);
  audio.mixer->mixer.remove_voice(0);
  audio.mixer->mixer.set_stream(std::move(receiver));
}

// ---------------------------------------------------------------- game sounds

Listener compute_listener(const World& world) {
  Listener listener;
  const auto camera = zem_gamesys::active_camera(world);
  if (!camera) return listener;
  auto g = world.get<zem_scene::GlobalTransform>(*camera);
  if (!g) return listener;
  listener.position = glm::vec3(g->matrix[3]);
  // The first column is the camera's own x axis in world space, still carrying its scale, so it is
  // normalised before use.
  const glm::vec3 x(g->matrix[0]);
  const float inv = 1.0f / glm::length(x);
  // A zero-length axis makes the inverse infinite and an infinite one makes it 0; both keep the
  // default right vector.
  if (std::isfinite(inv) && inv > 0.0f) listener.right = x * inv;
  return listener;
}

SpatialMix mix_spatial_source(const AudioSource& source, glm::vec3 p, const Listener& listener) {
  float gain = std::isnan(source.volume) ? 0.0f : std::max(source.volume, 0.0f);
  if (!source.spatial) return {gain, 0.0f};
  const glm::vec3 offset = p - listener.position;
  const float d = glm::length(offset);
  // The lower limit of 0.01 keeps lo / hi and lo / d meaningful when a source has a zero or
  // negative minimum distance.
  const float lo = std::isnan(source.min_distance) ? 0.01f : std::max(source.min_distance, 0.01f);
  float a = 1.0f;
  if (!(d <= lo)) {
    // Keeps the range from collapsing or turning round: a minimum of 5 with a maximum of 2 is
    // treated as 5 to 5.01, so the sound drops out just past the minimum.
    const float floor_hi = lo + 0.01f;
    const float hi = std::isnan(source.max_distance) ? floor_hi : std::max(source.max_distance, floor_hi);
    if (d >= hi) {
      a = 0.0f;
    } else {
      const float t = (d - lo) / (hi - lo);
      switch (source.rolloff) {
        case Rolloff::Linear:
          a = 1.0f - t;
          break;
        case Rolloff::Inverse:
          // Plain lo / d never reaches zero, so the curve is shifted and rescaled to run from 1 at
          // lo to 0 at hi. With lo 1, hi 10 and d 2 it is (0.5 - 0.1) / 0.9, about 0.44.
          a = (lo / d - lo / hi) / (1.0f - lo / hi);
          break;
        case Rolloff::Smooth: {
          const float s = 1.0f - t;
          // Eases in and out at both ends: a quarter of the way out, s is 0.75 and the factor is
          // 1.5 * 0.5625, about 0.84.
          a = (3.0f - 2.0f * s) * s * s;
          break;
        }
      }
      a = std::clamp(a, 0.0f, 1.0f);
    }
  }
  gain *= a;
  float pan = 0.0f;
  // Practically on top of the listener there is no direction to pan to, and dividing by d would
  // blow up, so the sound stays centred.
  if (d >= 0.0001f) {
    glm::vec3 r(0.0f);
    const float len = glm::length(listener.right);
    const float inv = 1.0f / len;
    if (std::isfinite(inv) && inv > 0.0f) r = listener.right * inv;
    // dot / d is the cosine of the angle to the right axis. With the listener at the origin and
    // right along x, a source at (3, 0, 4) has d 5 and pans 0.6 * 0.85 = 0.51. The 0.85 leaves
    // some sound in the far ear even for a source directly to one side.
    pan = std::clamp(glm::dot(r, offset) / d * 0.85f, -1.0f, 1.0f);
  }
  return {gain, pan};
}

// Neither checks may_sound nor opens the device; the callers here do both first. A source with a
// blank clip is skipped without an error.
void play_audio_source(World& world, Audio& audio, Entity entity, const Listener& listener) {
  const auto source = world.get_cloned<AudioSource>(entity);
  if (!source) return;
  if (zem::text::trim_white_space(source->clip).empty()) return;
  const auto resources = frame_resources(world);
  if (!resources) return;
  auto clip = load_sound_clip(audio, *resources, source->clip);
  if (!clip) {
    report_error(world, clip.error());
    return;
  }
  const SpatialMix mix = mix_spatial_source(*source, world_position(world, entity), listener);
  const StereoGains gains = pan_gains(mix.gain, mix.pan);
  std::uint64_t key;
  // Reusing the entity's key makes insert_voice drop the old voice, so a restart never leaves two
  // copies sounding.
  if (auto it = audio.object_voices.find(entity); it != audio.object_voices.end()) {
    key = it->second;
  } else {
    key = ++audio.next_key;
  }
  {
    std::lock_guard lock(audio.mixer->mutex);
    audio.mixer->mixer.insert_voice(key, make_voice(std::move(*clip), gains, source->pitch, source->looping));
  }
  audio.object_voices[entity] = key;
}

namespace {

void start_pass(World& world, Audio& audio, const Listener& listener) {
  audio.started = true;
  const std::vector<Entity> sources = world.query<AudioSource>();
  if (!sources.empty()) ensure_audio_output(audio);
  // Loads the clips of all sources, also those that don't play on start, so a later PlaySource
  // finds its clip cached instead of decoding in mid-game. Results are ignored because the second
  // loop reports failures of the sources it plays.
  if (const auto resources = frame_resources(world)) {
    for (Entity e : sources) {
      const auto source = world.get_cloned<AudioSource>(e);
      if (source && !source->clip.empty()) (void)load_sound_clip(audio, *resources, source->clip);
    }
  }
  for (Entity e : sources) {
    const auto source = world.get_cloned<AudioSource>(e);
    if (source && source->play_on_start && may_sound(world, e)) play_audio_source(world, audio, e, listener);
  }
}

void play_file(World& world, Audio& audio, const gs_audio::PlayFile& request, const Listener& listener) {
  ensure_audio_output(audio);
  const auto resources = frame_resources(world);
  if (!resources) return;
  auto clip = load_sound_clip(audio, *resources, request.path);
  if (!clip) {
    report_error(world, clip.error());
    return;
  }
  SpatialMix mix{std::isnan(request.volume) ? 0.0f : std::max(request.volume, 0.0f), 0.0f};
  if (request.position) {
    // A temporary source lets a positioned one-shot share the distance and pan maths of real
    // sources.
    AudioSource positioned;
    positioned.volume = request.volume;
    positioned.spatial = true;
    positioned.min_distance = request.min_distance;
    positioned.max_distance = request.max_distance;
    positioned.rolloff = Rolloff::Inverse;
    mix = mix_spatial_source(positioned, *request.position, listener);
  }
  // The key isn't recorded in object_voices, so gain and pan stay as computed now even if the
  // listener moves, and stop_game_sounds lets the sound finish.
  const std::uint64_t key = ++audio.next_key;
  std::lock_guard lock(audio.mixer->mutex);
  audio.mixer->mixer.insert_voice(key,
                                  make_voice(std::move(*clip), pan_gains(mix.gain, mix.pan), request.pitch, false));
}

void run_commands(World& world, Audio& audio, const Listener& listener) {
  std::vector<gs_audio::SoundCommand> commands;
  // Swapping the queue out empties it and ends the access to that resource before the commands
  // run, as they need the World themselves.
  if (auto queue = world.try_resource_mut<gs_audio::SoundCommands>()) commands.swap(queue->commands);
  for (const auto& command : commands) {
    if (const auto* play = std::get_if<gs_audio::PlaySource>(&command)) {
      if (!world.is_alive(play->entity) || !world.has<AudioSource>(play->entity)) continue;
      if (!may_sound(world, play->entity)) continue;
      ensure_audio_output(audio);
      play_audio_source(world, audio, play->entity, listener);
    } else if (const auto* stop = std::get_if<gs_audio::StopSource>(&command)) {
      const auto it = audio.object_voices.find(stop->entity);
      if (it == audio.object_voices.end()) continue;
      const std::uint64_t key = it->second;
      // Forgotten before the fade, because update_voices would otherwise set new target gains on
      // the fading voice. A PlaySource later in the same batch gets a fresh key, so the new voice
      // starts while the old one fades.
      audio.object_voices.erase(it);
      std::lock_guard lock(audio.mixer->mutex);
      audio.mixer->mixer.fade_out_voice(key);
    } else if (const auto* file = std::get_if<gs_audio::PlayFile>(&command)) {
      play_file(world, audio, *file, listener);
    } else {
      // The remaining command silences everything: clear_mixer also drops one-shots, the preview
      // and its stream.
      audio.object_voices.clear();
      std::lock_guard lock(audio.mixer->mutex);
      audio.mixer->mixer.clear_mixer();
    }
  }
}

void update_voices(World& world, Audio& audio, const Listener& listener) {
  std::lock_guard lock(audio.mixer->mutex);
  Mixer& mixer = audio.mixer->mixer;
  // Taking the list also empties it, so keys of finished one-shots and previews, which match no
  // entity here, don't pile up.
  const std::vector<std::uint64_t> ended = mixer.take_ended_keys();
  for (auto it = audio.object_voices.begin(); it != audio.object_voices.end();) {
    const auto [entity, key] = *it;
    if (std::find(ended.begin(), ended.end(), key) != ended.end() || !mixer.contains_voice(key)) {
      it = audio.object_voices.erase(it);
      continue;
    }
    // The entity may have died or lost its AudioSource since the last run; its voice is then
    // removed below.
    const auto source = world.is_alive(entity) ? world.get_cloned<AudioSource>(entity) : std::nullopt;
    if (source && may_sound(world, entity)) {
      const SpatialMix mix = mix_spatial_source(*source, world_position(world, entity), listener);
      mixer.set_voice_params(key, source->looping, mix.gain, mix.pan, source->pitch);
      ++it;
    } else {
      // Cut at once, without the fade that StopSource gets.
      mixer.remove_voice(key);
      it = audio.object_voices.erase(it);
    }
  }
}

}  // namespace

void update_audio(World& world) {
  zem_ecs::ResourceScope<Audio> scope(world);
  if (!scope) return;
  Audio& audio = *scope;
  // The time of the last frame first, so voices started below begin at 0.
  if (!(audio.device && audio.device->running())) advance_without_device(world, audio);
  // Computed once, so all voices started or refreshed in this run are heard from the same place.
  const Listener listener = compute_listener(world);
  if (!audio.started) start_pass(world, audio, listener);
  run_commands(world, audio, listener);
  update_voices(world, audio, listener);
  if (auto playing = world.try_resource_mut<gs_audio::ObjectVoices>()) {
    // Rebuilt from scratch on each run, so entities whose voices ended or were stopped above drop
    // out.
    playing->entities.clear();
    for (const auto& [entity, key] : audio.object_voices) playing->entities.insert(entity);
  }
}

void stop_game_sounds(World& world) {
  if (auto audio = world.try_resource_mut<Audio>()) {
    // next_key isn't reset: one-shots may still be playing, and a reused key would replace them.
    const auto voices = std::exchange(audio->object_voices, {});
    {
      std::lock_guard lock(audio->mixer->mutex);
      for (const auto& [entity, key] : voices) audio->mixer->mixer.remove_voice(key);
      audio->mixer->mixer.clear_ended_keys();
    }
    // Makes the next update_audio run the start pass again, so play-on-start sources sound in
    // every play session.
    audio->started = false;
  }
  if (auto playing = world.try_resource_mut<gs_audio::ObjectVoices>()) playing->entities.clear();
  // Commands still waiting would otherwise run at the start of the next play session.
  if (auto queue = world.try_resource_mut<gs_audio::SoundCommands>()) queue->commands.clear();
}

}  // namespace zem_audio
