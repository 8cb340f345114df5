#include "zem_audio/mixer.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Counts the allocations of this thread while `g_count_allocations` is set,
// to show that mixing a block allocates nothing.
namespace {
thread_local bool g_count_allocations = false;
thread_local int g_allocations = 0;

void* counted_alloc(std::size_t n) {
  if (g_count_allocations) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_count_allocations) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zem_audio {
namespace {

SharedClip clip_of(std::vector<std::array<float, 2>> frames, std::uint32_t rate = 48000) {
  auto c = std::make_shared<SoundClip>();
  c->frames = std::move(frames);
  c->sample_rate = rate;
  return c;
}

// A clip whose left and right values are the frame index and its negative.
SharedClip ramp_clip(std::size_t n, std::uint32_t rate = 48000) {
  std::vector<std::array<float, 2>> f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = {static_cast<float>(i) * 0.01f, -static_cast<float>(i) * 0.01f};
  return clip_of(std::move(f), rate);
}

Voice voice(SharedClip clip, float left, float right, bool looping = false, float pitch = 1.0f) {
  Voice v;
  v.clip = std::move(clip);
  v.target_left = v.current_left = left;
  v.target_right = v.current_right = right;
  v.looping = looping;
  v.pitch = pitch;
  return v;
}

TEST(PanLaw, CentreExtremesAndClamping) {
  struct Case {
    float pan;
    float left;
    float right;
  };
  const Case cases[] = {
      {0.0f, 0.99999994f, 0.99999994f},
      {-1.0f, 1.0f, std::sin(0.0f)},
      {-7.0f, 1.0f, 0.0f},
      {1.0f, std::cos(1.5707964f) * 1.4142135f, 1.0f},
      {3.0f, std::cos(1.5707964f) * 1.4142135f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    const StereoGains g = pan_gains(0.5f, c.pan);
    EXPECT_FLOAT_EQ(g.left, c.left * 0.5f);
    EXPECT_NEAR(g.right, c.right * 0.5f, 1e-7f);
  }
  EXPECT_LT(pan_gains(1.0f, 1.0f).left, 1e-6f);
}

TEST(MixVoices, TinyBuffersAreOnlyZeroed) {
  Mixer m;
  m.insert_voice(2, voice(ramp_clip(4), 1, 1));
  for (std::size_t n : {0u, 1u}) {
    std::vector<float> buf(n, 5.0f);
    m.mix_voices(buf);
    for (float x : buf) EXPECT_EQ(x, 0.0f);
  }
  EXPECT_EQ(m.voice(2)->position, 0.0);
  EXPECT_TRUE(m.voice(2)->fresh);
}

TEST(MixVoices, AOneShotEndsAtItsLengthWithItsLastFrameHeld) {
  Mixer m;
  m.insert_voice(7, voice(ramp_clip(4), 1, 1));
  std::vector<float> buf(2 * 6);
  m.mix_voices(buf);
  const std::vector<float> want = {0.0f, -0.0f, 0.01f, -0.01f, 0.02f, -0.02f, 0.03f, -0.03f, 0, 0, 0, 0};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(buf[i], want[i]) << i;
  EXPECT_FALSE(m.contains_voice(7));
  EXPECT_EQ(m.take_ended_keys(), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(m.take_ended_keys().empty());
}

TEST(MixVoices, ALoopWrapsAndInterpolatesIntoFrameZero) {
  Mixer m;
  // 24 kHz at pitch 1 against 48 kHz: half a frame per output frame.
  m.insert_voice(2, voice(clip_of({{0.8f, 0.8f}, {0, 0}, {0.4f, 0.4f}}, 24000), 1, 1, true));
  std::vector<float> buf(2 * 8);
  m.mix_voices(buf);
  // Position 2.5 reads between the last frame and frame 0; 3.0 wraps to 0.
  const float want[] = {0.8f, 0.4f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.4f};
  for (std::size_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(buf[2 * k], want[k]) << k;
  EXPECT_TRUE(m.contains_voice(2));
  EXPECT_DOUBLE_EQ(m.voice(2)->position, 1.0);
}

TEST(MixVoices, PitchBelowTheFloorPlaysAtOneHundredth) {
  for (float pitch : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(pitch);
    Mixer m;
    m.insert_voice(2, voice(ramp_clip(10), 1, 1, false, pitch));
    std::vector<float> buf(2 * 100);
    m.mix_voices(buf);
    EXPECT_NEAR(m.voice(2)->position, 100.0 * static_cast<double>(0.01f), 1e-12);  // 0.01 in single precision
  }
}

TEST(MixVoices, GainChangesRampOverOneBlock) {
  Mixer m;
  m.insert_voice(2, voice(clip_of({{0.5f, 0.5f}}), 1, 1, true));
  std::vector<float> buf(2 * 4);
  m.mix_voices(buf);
  for (float x : buf) EXPECT_EQ(x, 0.5f);  // fresh: full gain from the first sample

  // Pan fully right: the left side falls to 0 by the block's last frame.
  m.set_voice_params(2, true, 1.0f, 1.0f, 1.0f);
  const float target_left = pan_gains(1.0f, 1.0f).left;
  m.mix_voices(buf);
  for (std::size_t k = 1; k <= 4; ++k) {
    const float g = 1.0f + (target_left - 1.0f) * (static_cast<float>(k) / 4.0f);
    EXPECT_FLOAT_EQ(buf[2 * (k - 1)], 0.5f * g) << k;
    EXPECT_FLOAT_EQ(buf[2 * (k - 1) + 1], 0.5f) << k;
  }
  EXPECT_NEAR(buf[6], 0.0f, 1e-7f);
  m.set_voice_params(99, true, 1.0f, 0.0f, 1.0f);  // unknown key: nothing
  EXPECT_EQ(m.voice_count(), 1u);
}

TEST(MixVoices, AFadedOutVoiceRampsToSilenceAndEnds) {
  Mixer m;
  m.insert_voice(3, voice(clip_of({{0.5f, 0.5f}}), 0.8f, 0.4f, true));
  m.fade_out_voice(3);  // before its first block: the fade starts at its gains
  std::vector<float> buf(2 * 4);
  m.mix_voices(buf);
  for (std::size_t k = 1; k <= 4; ++k) {
    const float t = static_cast<float>(k) / 4.0f;
    EXPECT_FLOAT_EQ(buf[2 * (k - 1)], 0.5f * (0.8f - 0.8f * t));
    EXPECT_FLOAT_EQ(buf[2 * (k - 1) + 1], 0.5f * (0.4f - 0.4f * t));
  }
  EXPECT_FALSE(m.contains_voice(3));
  EXPECT_EQ(m.take_ended_keys(), std::vector<std::uint64_t>{3});
}

TEST(MixVoices, SoftClipAboveNineTenths) {
  struct Case {
    float in;
    float out;
  };
  const Case cases[] = {{2.0f, 0.98005f}, {0.9f, 0.9f}, {-1.5f, -0.95370f}, {0.3f, 0.3f}};
  for (const Case& c : cases) {
    Mixer m;
    m.insert_voice(2, voice(clip_of({{c.in, c.in}}), 1, 1, true));
    std::vector<float> buf(2);
    m.mix_voices(buf);
    EXPECT_NEAR(buf[0], c.out, 1e-5f) << c.in;
  }
  // Many loud voices never exceed full scale.
  Mixer m;
  for (std::uint64_t k = 2; k < 40; ++k) m.insert_voice(k, voice(clip_of({{1, -1}}), 1, 1, true));
  std::vector<float> buf(8);
  m.mix_voices(buf);
  for (float x : buf) EXPECT_LE(std::fabs(x), 1.0f);
}

TEST(MixVoices, StreamValuesAddAfterTheVoicesUntilTheSenderIsGone) {
  Mixer m;
  auto ch = make_sample_channel();
  m.set_stream(std::move(ch.receiver));
  std::vector<float> buf(4);
  m.mix_voices(buf);  // nothing sent yet: only voices (none)
  for (float x : buf) EXPECT_EQ(x, 0.0f);
  EXPECT_TRUE(m.has_stream());

  ASSERT_TRUE(ch.sender.send({0.1f, 0.2f, 0.3f}));
  ASSERT_TRUE(ch.sender.send({}));
  ASSERT_TRUE(ch.sender.send({0.4f}));
  m.mix_voices(buf);
  EXPECT_FLOAT_EQ(buf[0], 0.1f);
  EXPECT_FLOAT_EQ(buf[1], 0.2f);
  EXPECT_FLOAT_EQ(buf[2], 0.3f);
  EXPECT_FLOAT_EQ(buf[3], 0.0f);  // the empty block gives one 0
  m.mix_voices(buf);
  EXPECT_FLOAT_EQ(buf[0], 0.4f);
  EXPECT_EQ(buf[1], 0.0f);  // ran dry: the rest of the block has no stream

  { auto gone = std::move(ch.sender); }
  m.mix_voices(buf);
  EXPECT_FALSE(m.has_stream());
}

// A bounded stream holds at most its capacity: a sender ahead of the mixer
// waits, and one waiting ends with false when the mixer lets go.
TEST(SampleChannel, ABoundedSenderWaitsForTheMixerOrItsEnd) {
  auto ch = make_sample_channel(3);
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(ch.sender.send({static_cast<float>(i)}));
      ++sent;
    }
  });
  std::vector<float> block;
  for (int received = 0; received < 50;) {
    EXPECT_LE(sent.load(), received + 3);
    if (ch.receiver.try_receive(block) == Receive::Block) {
      EXPECT_EQ(block, std::vector<float>{static_cast<float>(received)});
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();

  auto full = make_sample_channel(1);
  ASSERT_TRUE(full.sender.send({1.0f}));
  bool second = true;
  std::thread waiting([&] { second = full.sender.send({2.0f}); });
  { auto gone = std::move(full.receiver); }
  waiting.join();
  EXPECT_FALSE(second);
}

TEST(MixVoices, MixingABlockAllocatesNothing) {
  Mixer m;
  auto ch = make_sample_channel();
  m.set_stream(std::move(ch.receiver));
  for (std::uint64_t k = 2; k < 34; ++k) m.insert_voice(k, voice(ramp_clip(100 + k), 0.1f, 0.1f, k % 2 == 0));
  m.fade_out_voice(3);
  m.set_voice_params(4, true, 0.5f, 0.3f, 1.5f);
  ASSERT_TRUE(ch.sender.send(std::vector<float>(300, 0.01f)));
  ASSERT_TRUE(ch.sender.send(std::vector<float>(900, 0.02f)));
  std::vector<float> buf(2 * 480);

  g_allocations = 0;
  g_count_allocations = true;
  m.mix_voices(buf);  // every one-shot ends, a stream block is used up
  m.mix_voices(buf);
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(m.take_ended_keys().size(), 16u);  // the one-shots, one of them faded

  // The count does see allocations.
  g_count_allocations = true;
  auto probe = std::make_unique<int>(1);
  g_count_allocations = false;
  static void* volatile escape;  // keeps the probe allocation from being elided
  escape = probe.get();
  EXPECT_NE(escape, nullptr);
  EXPECT_EQ(g_allocations, 1);
}

TEST(MixVoices, ClearDropsEverything) {
  Mixer m;
  auto ch = make_sample_channel();
  m.set_stream(std::move(ch.receiver));
  m.insert_voice(0, voice(ramp_clip(2), 1, 1));
  m.insert_voice(2, voice(ramp_clip(8), 1, 1, true));
  std::vector<float> buf(2 * 4);
  m.mix_voices(buf);  // key 0 ends
  m.clear_mixer();
  EXPECT_EQ(m.voice_count(), 0u);
  EXPECT_FALSE(m.has_stream());
  EXPECT_TRUE(m.take_ended_keys().empty());
  EXPECT_FALSE(ch.sender.send({1.0f}));  // the receiver is gone
}

}  // namespace
}  // namespace zem_audio
