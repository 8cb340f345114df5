// The mixing state shared between the main thread and the output thread:
// decoded clips, the playing voices, and a stream slot for sound that is
// produced elsewhere (the editor's video preview). Every Mixer operation
// expects the caller to hold the SharedMixer's mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zem_audio {

// A decoded sound: stereo frames (left, right) at the clip's own rate.
// Immutable once made; shared by the clip cache and every voice playing it.
struct SoundClip {
  std::vector<std::array<float, 2>> frames;  // never empty
  std::uint32_t sample_rate = 48000;
};
using SharedClip = std::shared_ptr<const SoundClip>;

// One playing sound.
struct Voice {
  double position = 0.0;  // read position in clip frames, fractional
  float target_left = 0.0f;
  float target_right = 0.0f;
  float current_left = 0.0f;
  float current_right = 0.0f;
  SharedClip clip;
  float pitch = 1.0f;
  bool looping = false;
  bool fresh = true;      // not mixed yet: its first block starts at the target gains
  bool stopping = false;  // fading to silence over its next block, then removed
};

struct StereoGains {
  float left = 0.0f;
  float right = 0.0f;
};

// Constant-power pan law: pan -1 is full left, 0 centre, 1 full right; the
// near side never exceeds the gain.
StereoGains pan_gains(float gain, float pan);

// ---------------------------------------------------------------- stream channel

namespace detail {
struct SampleChannelState {
  std::mutex mutex;
  std::condition_variable room;  // a bounded channel's sender waits on it
  std::deque<std::vector<float>> blocks;
  std::size_t capacity = 0;  // 0: unbounded
  bool sender_alive = true;
};
}  // namespace detail

// The sending end: blocks of interleaved stereo f32 samples at the output
// rate. Dropping it tells the receiver that no more blocks come.
class SampleSender {
public:
  explicit SampleSender(std::shared_ptr<detail::SampleChannelState> state) : state_(std::move(state)) {}
  SampleSender(SampleSender&&) noexcept = default;
  SampleSender& operator=(SampleSender&& other) noexcept;
  SampleSender(const SampleSender&) = delete;
  SampleSender& operator=(const SampleSender&) = delete;
  ~SampleSender();

  // Queues one block; false once the receiver is gone. On a full bounded
  // channel it waits for room or for the receiver to go.
  bool send(std::vector<float> block);

private:
  void hang_up() noexcept;
  std::shared_ptr<detail::SampleChannelState> state_;
};

enum class Receive : std::uint8_t { Block, Empty, Disconnected };

// The receiving end, held by the Mixer; never blocks.
class SampleReceiver {
public:
  explicit SampleReceiver(std::shared_ptr<detail::SampleChannelState> state) : state_(std::move(state)) {}
  // Block: `out` holds the next block. Empty: none waiting now.
  // Disconnected: none waiting and the sender is gone.
  Receive try_receive(std::vector<float>& out);
  bool connected() const { return state_ != nullptr; }

private:
  std::shared_ptr<detail::SampleChannelState> state_;
};

struct SampleChannel {
  SampleSender sender;
  SampleReceiver receiver;
};
// `capacity` 0 makes an unbounded channel.
SampleChannel make_sample_channel(std::size_t capacity = 0);

// ---------------------------------------------------------------- mixer

class Mixer {
public:
  // Renders one block of interleaved stereo samples into `buffer`
  // (overwriting it): every voice resampled linearly and ramped to its
  // target gains over the block, then the stream, then a soft clip.
  // Allocates nothing (ended keys go to capacity reserved by insert_voice).
  void mix_voices(std::span<float> buffer);

  // Puts a voice under the key, dropping one that was there.
  void insert_voice(std::uint64_t key, Voice voice);
  std::optional<Voice> remove_voice(std::uint64_t key);
  bool contains_voice(std::uint64_t key) const { return voices_.contains(key); }
  const Voice* voice(std::uint64_t key) const;
  std::size_t voice_count() const { return voices_.size(); }

  // New target gains (pan law), pitch and looping for an existing voice;
  // the change is ramped in over the next block. Unknown keys: nothing.
  void set_voice_params(std::uint64_t key, bool looping, float gain, float pan, float pitch);

  // Ramps the voice down to silence over the next block and then removes
  // it (noted as ended), so a stopped sound doesn't click. Unknown keys:
  // nothing.
  void fade_out_voice(std::uint64_t key);

  // Replaces the stream slot (dropping the old receiver and its pending
  // block); none empties it.
  void set_stream(std::optional<SampleReceiver> receiver);
  bool has_stream() const { return stream_.has_value(); }

  // Drops every voice, the ended keys and the stream.
  void clear_mixer();

  // The keys of voices that ended inside mix_voices since the last call.
  std::vector<std::uint64_t> take_ended_keys();
  void clear_ended_keys() { ended_.clear(); }

  std::uint32_t output_sample_rate = 48000;
  static constexpr float kMasterGain = 1.0f;

private:
  struct Stream {
    SampleReceiver receiver;
    std::vector<float> pending;
    std::size_t read = 0;
  };
  void mix_stream(std::span<float> buffer);

  std::optional<Stream> stream_;
  std::vector<std::uint64_t> ended_;
  std::unordered_map<std::uint64_t, Voice> voices_;
  std::vector<std::uint64_t> ending_;  // scratch of mix_voices, capacity kept
};

// The Mixer behind the one mutex that guards it; shared by the main thread
// and the output thread.
struct SharedMixer {
  std::mutex mutex;
  Mixer mixer;
};

}  // namespace zem_audio
