// Turning the bytes of a sound file into a SoundClip: every frame as a
// stereo f32 pair at the file's own rate. WAV (PCM and ADPCM), Ogg Vorbis,
// MP4/AAC, FLAC and MP3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "zem_audio/mixer.hpp"
#include "zem_base/error.hpp"

namespace zem_audio {

// The most decoded audio one clip may hold: 512 MiB, about 23 minutes of
// stereo at 48 kHz.
inline constexpr std::uint64_t kMaxClipBytes = 512ull << 20;

// `hint` is the lower-case file extension without the dot (may be empty);
// it only guides recognition of the container. Mono becomes two equal
// channels; channels past the first two are dropped. Malformed packets are
// skipped. Runs on any thread.
zem::Result<SoundClip> decode_sound_file(std::span<const unsigned char> bytes, std::string_view hint,
                                         std::uint64_t max_clip_bytes = kMaxClipBytes);

// Takes the frames of one decoded packet; an error ends the decoding with it.
using FrameConsumer = std::function<zem::Result<void>(std::span<const std::array<float, 2>>)>;
// Decodes as decode_sound_file does, handing the frames on as they come
// instead of keeping them; returns the file's sample rate. An empty file is
// no error here.
zem::Result<std::uint32_t> decode_sound_frames(std::span<const unsigned char> bytes, std::string_view hint,
                                               const FrameConsumer& take);

}  // namespace zem_audio
