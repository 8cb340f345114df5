#include "zem_audio/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zem_audio {
namespace {

using namespace zem_audio::testing;

// One tone made once, then turned into every format by the real tools.
class DecodeFormats : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto& d = dir_->path();
    ASSERT_TRUE(make_sweep(d / "tone.wav"));
    ASSERT_TRUE(ffmpeg("-i " + quoted(d / "tone.wav") + " -f s16le -c:a pcm_s16le " + quoted(d / "tone.raw")));
    const auto raw = read_file(d / "tone.raw");
    reference_ = new std::vector<float>(raw.size() / 2);
    for (std::size_t i = 0; i < reference_->size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, raw.data() + 2 * i, 2);
      (*reference_)[i] = static_cast<float>(v) / 32768.0f;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete reference_;
  }

  static const fs::path& dir() { return dir_->path(); }
  static const std::vector<float>& reference() { return *reference_; }

  static SoundClip decode_ok(const fs::path& file, std::string_view hint) {
    const auto bytes = read_file(file);
    auto clip = decode_sound_file(bytes, hint);
    EXPECT_TRUE(clip.has_value()) << file << ": " << (clip ? "" : clip.error().to_string());
    return clip ? std::move(*clip) : SoundClip{};
  }

  static TempDir* dir_;
  static std::vector<float>* reference_;
};
TempDir* DecodeFormats::dir_ = nullptr;
std::vector<float>* DecodeFormats::reference_ = nullptr;

// Lossy codecs delay the signal by their priming frames unless the
// container says how many to skip: the offset with the least error over
// the middle of the sweep, and that error.
struct Alignment {
  long offset = 0;
  double rms = 0.0;
};
Alignment best_alignment(const std::vector<float>& ref, const SoundClip& clip, long max_shift) {
  Alignment best{0, std::numeric_limits<double>::infinity()};
  const long start = static_cast<long>(ref.size() / 4);
  const long count = static_cast<long>(ref.size() / 4);
  for (long shift = -max_shift; shift <= max_shift; ++shift) {
    double sum = 0.0;
    long n = 0;
    for (long i = start; i < start + count; ++i) {
      const long j = i + shift;
      if (j < 0 || j >= static_cast<long>(clip.frames.size())) continue;
      const double e = clip.frames[static_cast<std::size_t>(j)][0] - ref[static_cast<std::size_t>(i)];
      sum += e * e;
      ++n;
    }
    if (n < count / 2) continue;
    const double rms = std::sqrt(sum / static_cast<double>(n));
    if (rms < best.rms) best = {shift, rms};
  }
  return best;
}

// Where the samples of a WAV file begin (after the "data" chunk header).
std::size_t data_offset(const std::vector<unsigned char>& wav) {
  static constexpr unsigned char kTag[] = {'d', 'a', 't', 'a'};
  auto it = std::search(wav.begin(), wav.end(), std::begin(kTag), std::end(kTag));
  EXPECT_NE(it, wav.end());
  return static_cast<std::size_t>(it - wav.begin()) + 8;
}

struct FormatCase {
  const char* name;
  const char* file;
  const char* command;  // {in} and {out} replaced; run through the shell
  double tolerance;     // RMS error against the tone; 0 = exact, sample by sample
};

const FormatCase kFormats[] = {
    {"wav_pcm16", "t16.wav", "ffmpeg -nostdin -v error -y -i {in} -c:a pcm_s16le {out}", 0.0},
    {"wav_sox_pcm24", "t24.wav", "sox {in} -b 24 {out}", 0.0},
    {"wav_sox_float", "tf.wav", "sox {in} -e floating-point -b 32 {out}", 0.0},
    {"flac", "t.flac", "ffmpeg -nostdin -v error -y -i {in} -c:a flac {out}", 0.0},
    {"wav_ima_adpcm", "tima.wav", "ffmpeg -nostdin -v error -y -i {in} -c:a adpcm_ima_wav {out}", 0.01},
    {"wav_ms_adpcm", "tms.wav", "sox {in} -e ms-adpcm {out}", 0.01},
    {"ogg_vorbis", "t.ogg", "ffmpeg -nostdin -v error -y -i {in} -c:a libvorbis -q:a 6 {out}", 0.01},
    {"mp3", "t.mp3", "ffmpeg -nostdin -v error -y -i {in} -c:a libmp3lame -b:a 192k {out}", 0.02},
    {"m4a_aac", "t.m4a", "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 192k {out}", 0.01},
};

std::string fill(std::string cmd, const fs::path& in, const fs::path& out) {
  cmd.replace(cmd.find("{in}"), 4, quoted(in));
  cmd.replace(cmd.find("{out}"), 5, quoted(out));
  return cmd;
}

TEST_F(DecodeFormats, EveryFormatGivesTheToneBack) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir() / c.file;
    ASSERT_TRUE(run(fill(c.command, dir() / "tone.wav", out)));
    const std::string hint = out.extension().string().substr(1);
    const SoundClip clip = decode_ok(out, hint);
    EXPECT_EQ(clip.sample_rate, 44100u);
    for (const auto& f : clip.frames) ASSERT_EQ(f[0], f[1]) << "mono is copied to both sides";
    if (c.tolerance == 0.0) {
      ASSERT_EQ(clip.frames.size(), reference().size());
      for (std::size_t i = 0; i < reference().size(); ++i) ASSERT_EQ(clip.frames[i][0], reference()[i]) << i;
    } else {
      // Length within the codec's framing, the tone within its tolerance.
      EXPECT_NEAR(static_cast<double>(clip.frames.size()), static_cast<double>(reference().size()), 1024.0);
      const Alignment a = best_alignment(reference(), clip, 1200);
      EXPECT_LT(a.rms, c.tolerance) << "offset " << a.offset;
      EXPECT_EQ(a.offset, 0) << "the codec's priming frames are not skipped";
    }
  }
}

TEST_F(DecodeFormats, TheHintOnlyGuidesRecognition) {
  ASSERT_TRUE(ffmpeg("-i " + quoted(dir() / "tone.wav") + " -c:a flac " + quoted(dir() / "hinted.flac")));
  for (std::string_view hint : {"wav", "mp3", "", "weird-hint!"}) {
    SCOPED_TRACE(std::string(hint));
    const SoundClip clip = decode_ok(dir() / "hinted.flac", hint);
    EXPECT_EQ(clip.frames.size(), reference().size());
  }
}

TEST_F(DecodeFormats, StereoKeepsBothSidesAndMoreChannelsKeepTheFirstTwo) {
  // Right is half the left; the centre channel of the 5.1 file is loud, and
  // must not leak into the first two.
  ASSERT_TRUE(ffmpeg("-i " + quoted(dir() / "tone.wav") + " -af 'pan=stereo|c0=c0|c1=0.5*c0' -c:a pcm_s16le " +
                     quoted(dir() / "stereo.wav")));
  ASSERT_TRUE(ffmpeg("-i " + quoted(dir() / "tone.wav") +
                     " -af 'pan=5.1|c0=c0|c1=0.5*c0|c2=4*c0|c3=4*c0|c4=4*c0|c5=4*c0' -c:a flac " +
                     quoted(dir() / "six.flac")));
  for (const char* file : {"stereo.wav", "six.flac"}) {
    SCOPED_TRACE(file);
    const SoundClip clip = decode_ok(dir() / file, fs::path(file).extension().string().substr(1));
    ASSERT_EQ(clip.frames.size(), reference().size());
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
      ASSERT_EQ(clip.frames[i][0], reference()[i]) << i;
      ASSERT_NEAR(clip.frames[i][1], 0.5f * reference()[i], 1.0f / 32768.0f) << i;
    }
  }
}

TEST_F(DecodeFormats, TheFirstAudioTrackIsDecodedAfterAVideoTrack) {
  const fs::path movie = dir() / "movie.mp4";
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:s=32x32:d=0.5 -i " + quoted(dir() / "t.flac") +
                     " -map 0:v -map 1:a -c:v mpeg4 -c:a aac " + quoted(movie)) ||
              ffmpeg("-f lavfi -i color=c=red:s=32x32:d=0.5 -i " + quoted(dir() / "tone.wav") +
                     " -map 0:v -map 1:a -c:v mpeg4 -c:a aac " + quoted(movie)));
  const SoundClip clip = decode_ok(movie, "mp4");
  EXPECT_EQ(clip.sample_rate, 44100u);
  EXPECT_LT(best_alignment(reference(), clip, 1200).rms, 0.01);
}

TEST_F(DecodeFormats, BadFilesGiveTheirError) {
  const fs::path video_only = dir() / "silent.mp4";
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v mpeg4 " + quoted(video_only)));
  const auto wav = read_file(dir() / "tone.wav");
  const std::size_t data = data_offset(wav);
  const std::vector<unsigned char> header_only(wav.begin(), wav.begin() + static_cast<long>(data));
  const std::vector<unsigned char> cut_in_header(wav.begin(), wav.begin() + 20);
  const std::vector<unsigned char> garbage(4096, 0x5a);

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* hint;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", {}, "wav", "unsupported or damaged sound file: "},
      {"garbage", garbage, "wav", "unsupported or damaged sound file: "},
      {"cut inside its header", cut_in_header, "wav", "unsupported or damaged sound file: "},
      {"no samples after its header", header_only, "wav", "the sound file is empty"},
      {"video only", read_file(video_only), "mp4", "the file has no audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = decode_sound_file(c.bytes, c.hint);
    ASSERT_FALSE(clip.has_value());
    EXPECT_TRUE(clip.error().to_string().starts_with(c.message)) << clip.error().to_string();
  }
}

TEST_F(DecodeFormats, ATruncatedFileKeepsWhatItHolds) {
  auto wav = read_file(dir() / "tone.wav");
  wav.resize(data_offset(wav) + 2 * 1000);  // 1000 of its frames
  const auto clip = decode_sound_file(wav, "wav");
  ASSERT_TRUE(clip.has_value()) << clip.error().to_string();
  ASSERT_EQ(clip->frames.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(clip->frames[i][0], reference()[i]);
}

TEST_F(DecodeFormats, ADecodedClipLargerThanTheLimitIsRefused) {
  const auto bytes = read_file(dir() / "tone.wav");
  const std::uint64_t needed = reference().size() * 8;
  auto refused = decode_sound_file(bytes, "wav", needed - 8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            fmt::format("the decoded sound is larger than the limit of {} bytes per clip", needed - 8));
  auto fits = decode_sound_file(bytes, "wav", needed);
  ASSERT_TRUE(fits.has_value()) << fits.error().to_string();
  EXPECT_EQ(fits->frames.size(), reference().size());
}

}  // namespace
}  // namespace zem_audio
