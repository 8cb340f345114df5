/*
 * Tests four preview helpers through their public results: the extension lookup, the choice
 * between text and binary, the font sample image and the audio peaks. The first two run on strings
 * held in memory. The font and audio tests write files into a temporary folder and pass only
 * relative names, which the preview functions look up through a resources object rooted at that
 * folder. Expected values come from fixed numbers or, for audio, from decoding the same file
 * separately and reducing it again by hand.
 */
#include "zem_editor_previews/asset_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "zem_audio/decode.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// The last dot of the last path part decides: "a/b.tar.GZ" gives "gz", while the dot in
// "dir.d/readme" belongs to a folder and gives nothing. A leading dot, a trailing dot and an
// extension that is not valid UTF-8 also give an empty string.
TEST(LowercaseExtension, OfTheLastPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"art/Logo.PNG", "png"},
      {"a/b.tar.GZ", "gz"},
      {"notes", ""},
      {".hidden", ""},
      {"dir.d/readme", ""},
      {"..", ""},
      {"a/..", ""},
      {"trailing.", ""},
      {"x/\xC3\x84.X", "x"},
      {"bad.\xFF\xFE", ""},
      {"shader.Wgsl", "wgsl"},
      {"clip.m\u212Av", "mkv"},  // KELVIN SIGN lowers to "k", as an import reads it
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lowercase_extension(path), want) << path;
}

// Stands in for a file read that stops at the limit. The truncated flag has to be taken before the
// resize, because afterwards the size can no longer exceed the limit.
LimitedRead limited(std::string bytes, std::size_t limit = kTextPreviewLimit) {
  LimitedRead read;
  read.truncated = bytes.size() > limit;
  bytes.resize(std::min(bytes.size(), limit));
  read.bytes.assign(bytes.begin(), bytes.end());
  return read;
}

TEST(TextOrBinaryPreview, TextByKindBinaryOnAnyFault) {
  // A long text whose limit falls inside "ä" (two bytes) is cut before it.
  std::string long_text(kTextPreviewLimit - 1, 'a');
  long_text += "\xC3\xA4 and more";
  // The kept bytes end in \xC3, the first half of the character. The preview drops that half, so
  // one byte less than the limit remains and the result still counts as text.
  const auto cut = text_or_binary_preview(limited(long_text), "txt");
  ASSERT_TRUE(std::holds_alternative<TextPreview>(cut));
  EXPECT_EQ(std::get<TextPreview>(cut).text, std::string(kTextPreviewLimit - 1, 'a'));
  EXPECT_TRUE(std::get<TextPreview>(cut).truncated);

  struct Kind {
    const char* extension;
    TextKind kind;
  };
  // An unknown or empty extension falls back to plain text; the content is the same in all four
  // cases, so only the extension can change the kind.
  for (const Kind k : {Kind{"x", TextKind::Script}, Kind{"md", TextKind::Markdown}, Kind{"txt", TextKind::Plain},
                       Kind{"", TextKind::Plain}}) {
    const auto text = text_or_binary_preview(limited("CREATE a\n"), k.extension);
    ASSERT_TRUE(std::holds_alternative<TextPreview>(text)) << k.extension;
    EXPECT_EQ(std::get<TextPreview>(text).kind, k.kind) << k.extension;
    EXPECT_FALSE(std::get<TextPreview>(text).truncated);
  }

  struct Binary {
    const char* what;
    std::string bytes;
    std::size_t shown;
    bool more;
  };
  // The explicit length 5 keeps the bytes after the zero, where a plain literal would end. The
  // \xFF literal is split because "c" and "d" are hex digits and would join the escape. The last
  // two cases stand on both sides of the 256-byte display limit: 255 + 1 bytes fit, 256 + 1 do
  // not.
  const Binary binaries[] = {
      {"one zero byte", std::string("ab\0cd", 5), 5, false},
      {"a broken byte inside, not at a cut",
       "ab\xFF"
       "cd",
       5, false},
      {"256 bytes show whole", std::string(255, 'a') + '\0', 256, false},
      {"257 bytes show 256 and say more", std::string(256, 'a') + '\0', 256, true},
  };
  for (const Binary& b : binaries) {
    const auto got = text_or_binary_preview(limited(b.bytes), "txt");
    ASSERT_TRUE(std::holds_alternative<BinaryPreview>(got)) << b.what;
    const auto& binary = std::get<BinaryPreview>(got);
    EXPECT_EQ(binary.bytes.size(), b.shown) << b.what;
    EXPECT_EQ(std::string(binary.bytes.begin(), binary.bytes.end()), b.bytes.substr(0, b.shown)) << b.what;
    EXPECT_EQ(binary.more, b.more) << b.what;
  }
  // A broken byte at the very end of a cut file is a fault, not a cut.
  std::string broken(kTextPreviewLimit - 1, 'a');
  // \xFF lands on the last kept byte, just where \xC3 stood above. It can begin no UTF-8
  // character, so it can't be excused as one cut in half.
  broken += "\xFF tail";
  EXPECT_TRUE(std::holds_alternative<BinaryPreview>(text_or_binary_preview(limited(broken), "txt")));
}

// The folder must be declared before the resources: members are built in declaration order, and
// the resources take the folder's path.
class FontSample : public ::testing::Test {
protected:
  zem::testing::TempDir dir_{"zem-font-preview"};
  zem_resource::Resources resources_{dir_.path()};
};

TEST_F(FontSample, DrawsThreeLightLinesOnTheDarkGround) {
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir_.path() / "sans.ttf");
  auto image = font_sample_preview(resources_, "sans.ttf");
  ASSERT_TRUE(image) << image.error().to_string();
  ASSERT_EQ(image->width, 960u);
  ASSERT_EQ(image->height, 288u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Rows follow one another at four bytes a pixel, so pixel (2, 2) starts at byte (2 * 960 + 2)
    // * 4 = 7688.
    const unsigned char* p = &image->pixels[(std::size_t{y} * image->width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Counts pixels at the text colour in a band of rows.
  auto inked = [&](std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right) {
    // Only exact matches count, so edge pixels blended with the ground are left out. Bottom and
    // right are exclusive: columns 0 to 35 means 0 through 34.
    int n = 0;
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = left; x < right; ++x)
        if (pixel(x, y) == std::array<int, 4>{244, 238, 248, 255}) ++n;
    return n;
  };
  EXPECT_EQ(pixel(2, 2), (std::array<int, 4>{26, 25, 35, 255}));
  EXPECT_EQ(pixel(950, 280), (std::array<int, 4>{26, 25, 35, 255}));
  // Each line's letters stand above its baseline, from x = 35 on.
  EXPECT_GT(inked(30, 82, 35, 960), 500) << "The quick brown fox";
  EXPECT_GT(inked(125, 160, 35, 960), 500) << "capitals";
  EXPECT_GT(inked(200, 232, 35, 960), 500) << "small letters and digits";
  EXPECT_EQ(inked(0, 288, 0, 35), 0) << "nothing left of the margin";
  // Below the first line's descenders and above the capitals, nothing.
  EXPECT_EQ(inked(102, 125, 0, 960), 0);
}

TEST_F(FontSample, RefusesWhatIsNoFontOrTooLarge) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // preview reads it.
  std::ofstream(dir_.path() / "not.ttf") << "plain text";
  auto bad = font_sample_preview(resources_, "not.ttf");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("reading font preview")) << bad.error().to_string();

  // A sparse file past the limit reads only up to it.
  { std::ofstream big(dir_.path() / "big.otf"); }
  // One byte over 32 MiB, the smallest size to be refused. The file holds no font data either, so
  // the exact message below shows that the size was the reason.
  fs::resize_file(dir_.path() / "big.otf", 32ull * 1024 * 1024 + 1);
  auto large = font_sample_preview(resources_, "big.otf");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().to_string(), "This font exceeds the 32 MiB preview limit");
}

class AudioPeaks : public ::testing::Test {
protected:
  // A sound made by ffmpeg in the project: a 440 Hz tone of `frames` frames
  // at `rate` in the codec given.
  void make(const std::string& name, std::uint64_t frames, int rate, const std::string& codec) {
    // The program runs inside the temporary folder, so the bare name puts the sound where the
    // resources look for it.
    const auto run =
        zem::testing::run_program("/usr/bin/ffmpeg",
                                  {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(rate),
                                   "-af", "atrim=end_sample=" + std::to_string(frames), "-c:a", codec, name},
                                  dir_.path());
    // A fatal assertion leaves only this helper, not the test that called it; callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(run.status, 0) << run.err;
  }
  zem::testing::TempDir dir_{"zem-audio-preview"};
  zem_resource::Resources resources_{dir_.path()};
};

// The chunk length is the frame count divided by 256, rounded up. For 100 frames that is 355 / 256
// = 1, giving 100 peaks; for 1000 frames it is 1255 / 256 = 4, giving 250 peaks rather than 256.
TEST_F(AudioPeaks, OnePeakPerChunkOfAtMost256) {
  struct Case {
    const char* name;
    const char* codec;
    std::uint64_t frames;
    std::size_t peaks;  // 0: as the decoded length gives
  };
  // Vorbis decodes to whole blocks (1000 frames come back as 1024, from
  // FFmpeg's own command line too), so its count follows the decoder.
  const Case cases[] = {
      {"a.wav", "pcm_s16le", 100, 100}, {"b.wav", "pcm_s16le", 1000, 250}, {"c.flac", "flac", 100, 100},
      {"d.flac", "flac", 1000, 250},    {"e.ogg", "libvorbis", 100, 0},    {"f.ogg", "libvorbis", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make(c.name, c.frames, 8000, c.codec));
    auto preview = audio_preview(resources_, c.name);
    ASSERT_TRUE(preview) << preview.error().to_string();
    const auto bytes = zem::fs::read_bytes(dir_.path() / c.name);
    ASSERT_TRUE(bytes);
    auto clip = zem_audio::decode_sound_file(*bytes, lowercase_extension(c.name));
    ASSERT_TRUE(clip) << clip.error().to_string();
    if (c.peaks > 0) {
      EXPECT_EQ(preview->peaks.size(), c.peaks);
      // The length follows from the frames asked for: 100 frames at 8000 Hz last 0.0125 s.
      EXPECT_FLOAT_EQ(preview->duration, static_cast<float>(c.frames) / 8000.0f);
    } else {
      EXPECT_FLOAT_EQ(preview->duration, static_cast<float>(clip->frames.size()) / 8000.0f);
    }
    // The same peaks as taken from the whole decoded sound.
    const std::size_t chunk = (clip->frames.size() + 255) / 256;
    std::vector<float> want;
    for (std::size_t at = 0; at < clip->frames.size(); at += chunk) {
      // A peak is the largest absolute sample of either channel, so it is never negative and the
      // channels are not averaged.
      float peak = 0.0f;
      for (std::size_t i = at; i < std::min(at + chunk, clip->frames.size()); ++i)
        peak = std::max({peak, std::fabs(clip->frames[i][0]), std::fabs(clip->frames[i][1])});
      want.push_back(peak);
    }
    // Compared without tolerance: the preview must arrive at the very same float values as this
    // loop.
    EXPECT_EQ(preview->peaks, want);
  }
}

TEST_F(AudioPeaks, ALongSoundStaysAt256PeaksAndAnEmptyOneHasNone) {
  // 70 s at 48 kHz: past the exact resolution, into the halved one.
  ASSERT_NO_FATAL_FAILURE(make("long.wav", 70 * 48000, 48000, "pcm_s16le"));
  auto preview = audio_preview(resources_, "long.wav");
  ASSERT_TRUE(preview) << preview.error().to_string();
  // 70 s are 3,360,000 frames, so 256 equal chunks hold 13125 frames each, about 120 periods of
  // the tone.
  ASSERT_EQ(preview->peaks.size(), 256u);
  EXPECT_FLOAT_EQ(preview->duration, 70.0f);
  // ffmpeg's tone has an amplitude of 1/8; every chunk holds whole periods.
  for (const float peak : preview->peaks) EXPECT_NEAR(peak, 0.125f, 0.002f);

  // A duration of zero leaves a sound file without frames. That is a valid preview with no peaks
  // and no length, not an error.
  const auto run = zem::testing::run_program(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=stereo", "-t", "0", "empty.wav"}, dir_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  auto empty = audio_preview(resources_, "empty.wav");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->peaks.empty());
  EXPECT_EQ(empty->duration, 0.0f);

  { std::ofstream big(dir_.path() / "big.wav"); }
  // One byte over 64 MiB. The exact message matters, since a file without a sound header could
  // also fail in decoding.
  fs::resize_file(dir_.path() / "big.wav", 64ull * 1024 * 1024 + 1);
  auto large = audio_preview(resources_, "big.wav");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().to_string(), "This audio file exceeds the 64 MiB preview limit");
}

}  // namespace
}  // namespace zem_editor
