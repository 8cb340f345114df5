// Sound output through ALSA: libasound is opened at run time, so the
// programs still run (silently) on machines without it. One output thread,
// "zem-audio", per open device pulls 480-frame blocks from the Mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zem_audio/mixer.hpp"
#include "zem_base/error.hpp"

namespace zem_audio {

inline constexpr std::uint32_t kOutputRate = 48000;
inline constexpr std::uint32_t kBlockFrames = 480;

// An open playback device and its output thread. Dropping it stops the
// thread (after its current write) and waits for it; the thread closes the
// device and releases the library.
class OutputDevice {
public:
  struct Thread;
  explicit OutputDevice(std::unique_ptr<Thread> thread);
  OutputDevice(OutputDevice&&) noexcept;
  OutputDevice& operator=(OutputDevice&&) noexcept;
  ~OutputDevice();

  std::uint32_t sample_rate() const { return kOutputRate; }
  // False once the thread has ended on its own (an unrecoverable ALSA
  // error): nothing consumes the Mixer any more.
  bool running() const;
  // True when the device took 32-bit float samples, false for 16-bit.
  bool float_samples() const;

private:
  std::unique_ptr<Thread> thread_;
};

// Loads libasound.so.2, opens the "default" playback device for 48 kHz
// stereo (float, else 16-bit) with 40 ms latency and starts the output
// thread.
zem::Result<OutputDevice> open_alsa_output(std::shared_ptr<SharedMixer> mixer);

// The 16-bit form of a mixed block: clamped to [-1, 1], scaled by 32767 and
// truncated toward zero.
void float_to_s16(std::span<const float> in, std::span<std::int16_t> out);

}  // namespace zem_audio
