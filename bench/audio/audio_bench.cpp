// The output thread's work: mixing 256 voices into one 480-frame block
// (10 ms at 48 kHz). The counter "core_share" is the fraction of one core
// that mixing in real time costs (block time / 10 ms).
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "zem_audio/device.hpp"
#include "zem_audio/mixer.hpp"

using namespace zem_audio;

namespace {

void BM_Mix256Voices(benchmark::State& state) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  auto clip = std::make_shared<SoundClip>();
  clip->sample_rate = 44100;  // not the output rate: every voice resamples
  clip->frames.resize(44100);
  for (std::size_t i = 0; i < clip->frames.size(); ++i) {
    const float s = 0.01f * std::sin(static_cast<float>(i) * 0.0627f);
    clip->frames[i] = {s, -s};
  }
  Mixer mixer;
  for (std::uint64_t k = 0; k < voices; ++k) {
    Voice v;
    v.clip = clip;
    v.looping = true;
    v.pitch = 0.5f + static_cast<float>(k) / static_cast<float>(voices);
    v.position = static_cast<double>(k * 97);
    mixer.insert_voice(k + 2, v);
    mixer.set_voice_params(k + 2, true, 0.5f, static_cast<float>(k % 17) / 8.0f - 1.0f, v.pitch);
  }
  std::vector<float> block(kBlockFrames * 2);
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A changing pan each block keeps the gain ramps running.
    mixer.set_voice_params(2 + (n % voices), true, 0.5f, (n % 3) * 0.5f - 0.5f, 1.0f);
    mixer.mix_voices(block);
    benchmark::DoNotOptimize(block.data());
    ++n;
  }
  const double block_seconds = static_cast<double>(kBlockFrames) / kOutputRate;
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * block_seconds,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix256Voices)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
