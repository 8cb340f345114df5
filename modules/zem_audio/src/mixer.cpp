#include "zem_audio/mixer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zem_audio {

StereoGains pan_gains(float gain, float pan) {
  pan = std::clamp(pan, -1.0f, 1.0f);
  if (std::isnan(pan)) pan = 0.0f;
  const float theta = (pan + 1.0f) * 0.7853982f;
  const float left = std::min(std::cos(theta) * 1.4142135f, 1.0f) * gain;
  const float right = std::min(std::sin(theta) * 1.4142135f, 1.0f) * gain;
  return {left, right};
}

// ---------------------------------------------------------------- stream channel

SampleSender& SampleSender::operator=(SampleSender&& other) noexcept {
  if (this != &other) {
    hang_up();
    state_ = std::move(other.state_);
  }
  return *this;
}

SampleSender::~SampleSender() { hang_up(); }

void SampleSender::hang_up() noexcept {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->sender_alive = false;
}

bool SampleSender::send(std::vector<float> block) {
  if (!state_) return false;
  // The receiver holds the only other reference: when it is gone, so is the
  // point of sending.
  if (state_.use_count() < 2) return false;
  std::unique_lock lock(state_->mutex);
  // The receiver has no way to say it is gone but its reference, so the
  // wait looks again now and then.
  while (state_->capacity > 0 && state_->blocks.size() >= state_->capacity) {
    if (state_.use_count() < 2) return false;
    state_->room.wait_for(lock, std::chrono::milliseconds(10));
  }
  state_->blocks.push_back(std::move(block));
  return true;
}

Receive SampleReceiver::try_receive(std::vector<float>& out) {
  if (!state_) return Receive::Disconnected;
  std::lock_guard lock(state_->mutex);
  if (!state_->blocks.empty()) {
    // Swapping hands the used block back to be freed with the queue entry.
    out.swap(state_->blocks.front());
    state_->blocks.pop_front();
    state_->room.notify_one();
    return Receive::Block;
  }
  return state_->sender_alive ? Receive::Empty : Receive::Disconnected;
}

SampleChannel make_sample_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::SampleChannelState>();
  state->capacity = capacity;
  return SampleChannel{SampleSender(state), SampleReceiver(state)};
}

// ---------------------------------------------------------------- mixer

void Mixer::insert_voice(std::uint64_t key, Voice voice) {
  voices_.insert_or_assign(key, std::move(voice));
  // Room for every voice to end without the output thread allocating.
  ended_.reserve(ended_.size() + voices_.size());
  ending_.reserve(voices_.size());
}

std::optional<Voice> Mixer::remove_voice(std::uint64_t key) {
  auto it = voices_.find(key);
  if (it == voices_.end()) return std::nullopt;
  Voice v = std::move(it->second);
  voices_.erase(it);
  return v;
}

const Voice* Mixer::voice(std::uint64_t key) const {
  auto it = voices_.find(key);
  return it == voices_.end() ? nullptr : &it->second;
}

void Mixer::set_voice_params(std::uint64_t key, bool looping, float gain, float pan, float pitch) {
  auto it = voices_.find(key);
  if (it == voices_.end() || it->second.stopping) return;
  const StereoGains g = pan_gains(gain, pan);
  it->second.target_left = g.left;
  it->second.target_right = g.right;
  it->second.pitch = pitch;
  it->second.looping = looping;
}

void Mixer::fade_out_voice(std::uint64_t key) {
  auto it = voices_.find(key);
  if (it == voices_.end()) return;
  Voice& v = it->second;
  v.fresh = false;  // its current gains are where the fade starts
  v.target_left = 0.0f;
  v.target_right = 0.0f;
  v.stopping = true;
}

void Mixer::set_stream(std::optional<SampleReceiver> receiver) {
  stream_.reset();
  if (receiver) stream_.emplace(Stream{std::move(*receiver), {}, 0});
}

void Mixer::clear_mixer() {
  voices_.clear();
  ended_.clear();
  stream_.reset();
}

std::vector<std::uint64_t> Mixer::take_ended_keys() {
  std::vector<std::uint64_t> out(ended_.begin(), ended_.end());
  ended_.clear();  // keeps its capacity for the output thread
  return out;
}

namespace {

// Renders one voice into the block; returns false when it ended. With
// kRamp false the gains are known to stay put (start equals target), which
// gives the same samples without the per-frame ramp arithmetic.
template <bool kRamp>
bool mix_one(Voice& v, std::span<float> buffer, std::size_t frames, std::uint32_t output_rate) {
  const SoundClip& clip = *v.clip;
  const std::size_t len = clip.frames.size();
  const double dlen = static_cast<double>(len);
  const float pitch = std::isnan(v.pitch) ? 0.01f : std::max(v.pitch, 0.01f);
  const double step = static_cast<double>(clip.sample_rate) * static_cast<double>(pitch) /
                      static_cast<double>(std::max<std::uint32_t>(output_rate, 1));

  const float start_left = v.fresh ? v.target_left : v.current_left;
  const float start_right = v.fresh ? v.target_right : v.current_right;
  v.fresh = false;
  const float delta_left = v.target_left - start_left;
  const float delta_right = v.target_right - start_right;
  const float fframes = static_cast<float>(frames);
  const auto* src = clip.frames.data();
  float* out = buffer.data();
  double pos = v.position;

  for (std::size_t k = 1; k <= frames; ++k) {
    if (pos >= dlen) {
      if (!v.looping) {
        v.position = pos;
        v.current_left = v.target_left;
        v.current_right = v.target_right;
        return false;
      }
      pos = std::fmod(pos, dlen);
      if (!(pos >= 0.0)) pos = 0.0;  // an infinite step leaves no remainder
    }
    const std::size_t i = pos > 0.0 ? static_cast<std::size_t>(pos) : 0;
    std::size_t next = i + 1;
    if (next >= len) next = v.looping ? 0 : i;
    const float frac = static_cast<float>(pos - static_cast<double>(i));
    const float sl = src[i][0] + (src[next][0] - src[i][0]) * frac;
    const float sr = src[i][1] + (src[next][1] - src[i][1]) * frac;
    float gl = start_left;
    float gr = start_right;
    if constexpr (kRamp) {
      const float t = static_cast<float>(k) / fframes;
      gl = start_left + delta_left * t;
      gr = start_right + delta_right * t;
    }
    out[2 * (k - 1)] += gl * sl * Mixer::kMasterGain;
    out[2 * (k - 1) + 1] += gr * sr * Mixer::kMasterGain;
    pos += step;
  }
  v.position = pos;
  v.current_left = v.target_left;
  v.current_right = v.target_right;
  return !v.stopping;
}

}  // namespace

void Mixer::mix_voices(std::span<float> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  const std::size_t frames = buffer.size() / 2;
  if (frames == 0) return;

  ending_.clear();
  for (auto& [key, v] : voices_) {
    const bool steady =
        !v.stopping && (v.fresh || (v.current_left == v.target_left && v.current_right == v.target_right));
    const bool playing = steady ? mix_one<false>(v, buffer, frames, output_sample_rate)
                                : mix_one<true>(v, buffer, frames, output_sample_rate);
    if (!playing) ending_.push_back(key);
  }
  for (std::uint64_t key : ending_) {
    voices_.erase(key);
    ended_.push_back(key);
  }

  if (stream_) mix_stream(buffer);

  for (float& x : buffer) {
    const float a = std::fabs(x);
    if (a > 0.9f) x = std::copysign(0.9f + 0.1f * std::tanh(a - 0.9f), x);
  }
}

void Mixer::mix_stream(std::span<float> buffer) {
  Stream& s = *stream_;
  for (float& sample : buffer) {
    float value = 0.0f;
    if (s.read < s.pending.size()) {
      value = s.pending[s.read++];
    } else {
      switch (s.receiver.try_receive(s.pending)) {
        case Receive::Block:
          s.read = 0;
          if (!s.pending.empty()) value = s.pending[s.read++];
          break;
        case Receive::Empty:
          return;
        case Receive::Disconnected:
          stream_.reset();
          return;
      }
    }
    sample += value * kMasterGain;
  }
}

}  // namespace zem_audio
