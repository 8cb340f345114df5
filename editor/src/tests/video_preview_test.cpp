// Video previews through real decoders: media made at test time by ffmpeg,
// FFmpeg placed beside a test editor folder, GStreamer from the system, and
// stand-in decoders on a private PATH that record how they were started.
#include "zem_editor_model/video_preview.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem::testing::ScopedEnv;

// A file that can't be opened reads as an empty vector, with no error, so callers have to check
// the size or content they get.
std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The ASSERT ends only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE;
// without that a test would go on with no media file.
void ffmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = zem::testing::run_program("/usr/bin/ffmpeg", all, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
}

// A program that writes its arguments, one per line, to `record` and ends.
void stand_in(const fs::path& program, const fs::path& record) {
  fs::create_directories(program.parent_path());
  // The stream is a temporary, so the script is flushed and closed by the end of this statement; a
  // script still open for writing could fail to start. The record's path stands between single
  // quotes in the shell text and must not contain one itself.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits up to 10 s (500 × 20 ms) for the file to appear, then up to 2 s more for its first line.
// The second wait is needed because the shell creates the file for the redirection before printf
// writes into it. When time runs out the result is empty, and the caller's comparison fails.
std::vector<std::string> waited_lines(const fs::path& file) {
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> lines = lines_of(file);
  for (int i = 0; i < 100 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = lines_of(file);
  }
  return lines;
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// has not been waited for still exists, so this is true only once it has been reaped too.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

struct Rgb {
  int r, g, b;
};

// JPEG and the colour conversions round: a margin, not bytes. GStreamer's
// borders are video black, 16 of 255, rather than 0.
void expect_pixel(const VideoFrame& f, std::uint32_t x, std::uint32_t y, Rgb want, const char* what,
                  int tolerance = 14) {
  // Rows are stored top to bottom, 4 bytes a pixel, with no padding: in a frame 640 wide, pixel
  // (320, 40) starts at (40 × 640 + 320) × 4 = 103680. The fourth byte, alpha, is not compared.
  const std::size_t at = (std::size_t{y} * f.width + x) * 4;
  ASSERT_LT(at + 3, f.rgba.size());
  EXPECT_NEAR(f.rgba[at], want.r, tolerance) << what;
  EXPECT_NEAR(f.rgba[at + 1], want.g, tolerance) << what;
  EXPECT_NEAR(f.rgba[at + 2], want.b, tolerance) << what;
}

// A 320 × 90 picture is scaled to 640 × 180 and centred with black bands.
void expect_banded_frame(const VideoFrame& f) {
  ASSERT_EQ(f.width, 640u);
  ASSERT_EQ(f.height, 360u);
  // The bands are (360 - 180) / 2 = 90 rows high, so the picture covers rows 90 to 269, and rows
  // 40 and 330 lie well inside the bands. The tolerance of 20 lets a black of 16 pass, which the
  // default of 14 would refuse.
  expect_pixel(f, 320, 40, {0, 0, 0}, "the band above", 20);
  expect_pixel(f, 320, 180, {0x33, 0x66, 0xCC}, "the picture");
  expect_pixel(f, 20, 200, {0x33, 0x66, 0xCC}, "the picture's left");
  expect_pixel(f, 320, 330, {0, 0, 0}, "the band below", 20);
}

// Blocks until `count` frames have come or the channel closes. A decoder that ends early gives a
// shorter list, so callers check the size before they look at the frames.
std::vector<VideoFrame> first_frames(VideoPreview& preview, std::size_t count) {
  std::vector<VideoFrame> frames;
  while (frames.size() < count) {
    auto frame = preview.frames().recv();
    if (!frame) break;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// Gives each test a one-second clip, flat colour with a 440 Hz tone, and an editor path inside the
// temporary folder. No decoder is placed near that path: each test adds the ones it wants found.
class VideoPreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x3366CC:s=320x90:d=1:r=24", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=1", "-shortest", "-c:v", "mjpeg",
                                    "-q:v", "2", "-c:a", "pcm_s16le", "clip.avi"},
                                   tmp.path()));
    // The editor's folder; the program itself need not exist.
    editor = tmp.path() / "install" / "bin" / "zem-editor";
    fs::create_directories(editor.parent_path());
  }

  fs::path clip() const { return tmp.path() / "clip.avi"; }

  zem::testing::TempDir tmp{"zem-video-preview"};
  fs::path editor;
};

TEST_F(VideoPreviewTest, BundledFfmpegGivesFramesAndTheSoundItDecodes) {
  // Seen from the editor's folder `install/bin`, this is `../lib/zem/ffmpeg`. Other tests use a
  // `ffmpeg` folder right beside the editor, so both places for a bundled decoder are covered.
  fs::create_directories(tmp.path() / "install/lib/zem/ffmpeg");
  fs::create_symlink("/usr/bin/ffmpeg", tmp.path() / "install/lib/zem/ffmpeg/ffmpeg");
  // A search path with no decoder: only the bundled one can play.
  ScopedEnv path("PATH", (tmp.path() / "empty").string());

  auto preview = start_video_preview(editor, clip(), true, 48000);
  ASSERT_TRUE(preview) << preview.error().to_string();
  ASSERT_TRUE(preview->sound_pid());
  auto sound = preview->take_sound();
  ASSERT_TRUE(sound);
  const auto frames = first_frames(*preview, 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const VideoFrame& f : frames) expect_banded_frame(f);

  std::vector<float> heard;
  std::vector<float> block;
  // try_receive returns at once, so the loop sleeps briefly when no block is ready. Disconnected
  // is the only way out: it marks the end of the sound, and by then `heard` holds everything that
  // was sent.
  for (;;) {
    const auto got = sound->try_receive(block);
    if (got == zem_audio::Receive::Disconnected) break;
    if (got == zem_audio::Receive::Block)
      heard.insert(heard.end(), block.begin(), block.end());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The same samples as FFmpeg writes them, each sample / 32768.
  ASSERT_NO_FATAL_FAILURE(ffmpeg({"-i", "clip.avi", "-map", "0:a:0", "-vn", "-ac", "2", "-ar", "48000", "-c:a",
                                  "pcm_s16le", "-f", "s16le", "clip.raw"},
                                 tmp.path()));
  const auto raw = read_bytes(tmp.path() / "clip.raw");
  // Each 16-bit sample takes two bytes in the raw file and one float in `heard`, with left and
  // right interleaved. One full second is 48000 × 2 = 96000 floats against 192000 bytes.
  ASSERT_EQ(heard.size(), raw.size() / 2);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    // The low byte comes first. Bytes 0x00 0x80 join to 0x8000, which the cast turns into -32768,
    // and so into -1.0 below.
    const auto sample = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    // Exact equality is sound here: a float holds every 16-bit integer exactly, and dividing by a
    // power of two loses nothing.
    ASSERT_EQ(heard[i], static_cast<float>(sample) / 32768.0f) << "sample " << i;
  }
}

// ffmpeg's own picture of its test pattern: 640 × 360 RGBA.
std::vector<std::uint8_t> test_pattern(const fs::path& cwd) {
  std::vector<std::uint8_t> none;
  const auto run = zem::testing::run_program("/usr/bin/ffmpeg",
                                             {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=24",
                                              "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pattern.rgba"},
                                             cwd);
  // ASSERT can't be used in a function that returns a value, so a failed run is noted here and an
  // empty picture returned, which the size check in expect_test_pattern_bars then stops at.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? read_bytes(cwd / "pattern.rgba") : none;
}

// The pattern's eight bars, sampled in their middles above the counter.
void expect_test_pattern_bars(const VideoFrame& f, const std::vector<std::uint8_t>& pattern) {
  ASSERT_EQ(f.width, 640u);
  ASSERT_EQ(f.height, 360u);
  ASSERT_EQ(pattern.size(), 640u * 360u * 4u);
  // Each bar is 640 / 8 = 80 pixels wide, so the samples fall at x = 40, 120, and so on to 600,
  // far from the edges that JPEG blurs.
  for (std::uint32_t x = 40; x < 640; x += 80) {
    const std::size_t at = (100u * 640u + x) * 4;
    expect_pixel(f, x, 100, {pattern[at], pattern[at + 1], pattern[at + 2]}, "a bar", 24);
  }
}

TEST_F(VideoPreviewTest, BundledFfmpegShowsTheTestPatternsBars) {
  ASSERT_NO_FATAL_FAILURE(
      ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=24", "-t", "1", "-c:v", "mjpeg", "-q:v", "2", "bars.avi"},
             tmp.path()));
  fs::create_directories(tmp.path() / "install/lib/zem/ffmpeg");
  fs::create_symlink("/usr/bin/ffmpeg", tmp.path() / "install/lib/zem/ffmpeg/ffmpeg");
  const auto pattern = test_pattern(tmp.path());
  // The clip has no sound track: its sound decoder ends at once, and the
  // picture plays all the same.
  auto preview = start_video_preview(editor, tmp.path() / "bars.avi", true, 48000);
  ASSERT_TRUE(preview) << preview.error().to_string();
  auto sound = preview->take_sound();
  ASSERT_TRUE(sound);
  std::vector<float> block;
  // The sound is followed to its end before any frame is asked for, so the frames below show that
  // the picture outlives its sound decoder.
  while (sound->try_receive(block) != zem_audio::Receive::Disconnected)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto frames = first_frames(*preview, 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const VideoFrame& f : frames) expect_test_pattern_bars(f, pattern);
}

TEST(ReadMjpegFrames, AStreamWrittenInPiecesOfAnySizeGivesTheSameFrames) {
  zem::testing::TempDir tmp("zem-mjpeg-pipe");
  ASSERT_NO_FATAL_FAILURE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=24", "-frames:v", "3", "-f",
                                  "image2pipe", "-c:v", "mjpeg", "stream.mjpg"},
                                 tmp.path()));
  const auto stream = read_bytes(tmp.path() / "stream.mjpg");
  const auto pattern = test_pattern(tmp.path());
  std::optional<std::vector<VideoFrame>> first;
  // One-byte writes split every marker in the stream. The frames of that first pass become the
  // reference that the passes with larger pieces must match byte for byte.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8191}}) {
    SCOPED_TRACE(piece);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The channel holds 2 frames and the stream has 3, so the reader can stall until this thread
    // receives, and the writer can stall in turn on a full pipe. That is why both have threads of
    // their own; writing the whole stream here first could deadlock.
    auto [sender, receiver] = zem::make_channel<VideoFrame>(2);
    std::thread reader(read_mjpeg_frames, ends[0], std::move(sender));
    // Closing the write end after the last byte is what ends the pass: the reader sees the end of
    // the pipe, its sender goes away, and recv() below returns nothing. `out` is captured by
    // value, and a short write simply continues from where it stopped.
    std::thread writer([&, out = ends[1]] {
      for (std::size_t at = 0; at < stream.size();) {
        const ssize_t n = ::write(out, stream.data() + at, std::min(piece, stream.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(out);
    });
    std::vector<VideoFrame> frames;
    while (auto frame = receiver.recv()) frames.push_back(std::move(*frame));
    // Both threads are joined before the first ASSERT, since a failed ASSERT returns at once and
    // destroying a thread that is still joinable terminates the program.
    writer.join();
    reader.join();
    ASSERT_EQ(frames.size(), 3u);
    expect_test_pattern_bars(frames[0], pattern);
    if (!first) {
      first = std::move(frames);
      continue;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].rgba, (*first)[i].rgba) << "frame " << i;
  }
}

TEST_F(VideoPreviewTest, StopLeavesNoDecoderBehind) {
  // Thirty seconds of media keep both decoders busy far longer than the test needs, so they can't
  // have ended by themselves when the preview is destroyed.
  ASSERT_NO_FATAL_FAILURE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x3366CC:s=320x90:d=30:r=24", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=30", "-shortest", "-c:v", "mjpeg",
                                  "-c:a", "pcm_s16le", "long.avi"},
                                 tmp.path()));
  fs::create_directories(editor.parent_path() / "ffmpeg");
  fs::create_symlink("/usr/bin/ffmpeg", editor.parent_path() / "ffmpeg" / "ffmpeg");
  pid_t video = -1;
  std::optional<pid_t> sound;
  {
    // The preview lives only in this block; its destruction is the stop under test. The process
    // ids are copied out because they are needed after it is gone.
    auto preview = start_video_preview(editor, tmp.path() / "long.avi", true, 44100);
    ASSERT_TRUE(preview) << preview.error().to_string();
    video = preview->video_pid();
    sound = preview->sound_pid();
    ASSERT_TRUE(sound);
    // Nobody takes the sound: its reader waits on a full channel.
    ASSERT_EQ(first_frames(*preview, 1).size(), 1u);
  }
  // There is no waiting here, so the destructor has to end and reap both processes before it
  // returns, even with the sound's reader stuck on a full channel.
  EXPECT_TRUE(process_gone(video));
  EXPECT_TRUE(process_gone(*sound));
}

// The steps build on each other: each adds a decoder that comes earlier in the order and leaves
// the previous ones in place, so a pass proves precedence and not mere presence.
TEST_F(VideoPreviewTest, TheDecoderIsChosenInItsOrder) {
  const fs::path record = tmp.path() / "record.txt";
  const fs::path bin = tmp.path() / "path";
  fs::create_directories(bin);
  ScopedEnv path("PATH", bin.string());
  const fs::path named = tmp.path() / "a b ä\\c.avi";

  // Nothing to play with.
  auto none = start_video_preview(editor, named, false, 48000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Video previews require GStreamer or FFmpeg for unpackaged builds");
  // A name that is not UTF-8 cannot become GStreamer's address.
  auto bad = start_video_preview(editor, tmp.path() / "\xff.avi", false, 48000);
  // There is still no decoder at this point, yet the error is about the name: the path is checked
  // before the lack of a decoder is reported.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Video path is not valid UTF-8");

  // FFmpeg on the search path, with the picture's command line.
  stand_in(bin / "ffmpeg", record);
  {
    auto preview = start_video_preview(editor, named, false, 48000);
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ(waited_lines(record),
              (std::vector<std::string>{
                  "-nostdin", "-loglevel", "error", "-re", "-protocol_whitelist", "file,pipe", "-i", named.string(),
                  "-map", "0:v:0", "-an", "-vf",
                  "scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,fps=24", "-f",
                  "image2pipe", "-c:v", "mjpeg", "pipe:1"}));
  }
  // GStreamer before it, given the name percent-encoded.
  fs::remove(record);
  stand_in(bin / "gst-launch-1.0", record);
  {
    auto preview = start_video_preview(editor, named, true, 48000);
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_FALSE(preview->sound_pid()) << "GStreamer plays its own sound";
    // The space becomes %20, the two UTF-8 bytes of "ä" become %C3%A4 and the backslash %5C, while
    // the slashes stay. The temporary folder's own path is put in as it is, so it must need no
    // escapes.
    const std::string uri = "uri=file://" + tmp.path().string() + "/a%20b%20%C3%A4%5Cc.avi";
    EXPECT_EQ(waited_lines(record),
              (std::vector<std::string>{"-q", "playbin", uri,
                                        "video-sink=videoconvert ! videoscale add-borders=true ! "
                                        "video/x-raw,width=640,height=360,pixel-aspect-ratio=1/1 ! jpegenc ! fdsink "
                                        "fd=1 sync=true"}));
  }
  // A bundled FFmpeg before both.
  fs::remove(record);
  stand_in(editor.parent_path() / "ffmpeg" / "ffmpeg", record);
  {
    auto preview = start_video_preview(editor, named, false, 48000);
    ASSERT_TRUE(preview) << preview.error().to_string();
    const auto args = waited_lines(record);
    ASSERT_FALSE(args.empty());
    // The first argument is enough to tell them apart: GStreamer, which would win over the FFmpeg
    // on the search path, would have recorded "-q".
    EXPECT_EQ(args.front(), "-nostdin");
  }
  // A bundled FFmpeg that cannot start is an error, not a fallback.
  fs::permissions(editor.parent_path() / "ffmpeg" / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  auto broken = start_video_preview(editor, named, false, 48000);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("Starting bundled FFmpeg")) << broken.error().to_string();
}

TEST_F(VideoPreviewTest, GstreamerPlaysAFileWhoseNameNeedsEscapes) {
  if (zem::testing::run_program("/bin/sh", {"-c", "command -v gst-launch-1.0"}, tmp.path()).status != 0)
    GTEST_SKIP() << "gst-launch-1.0 is not installed";
  // Picture only: a sound track would go to GStreamer's own audio output.
  const fs::path named = tmp.path() / "a b ä.avi";
  ASSERT_NO_FATAL_FAILURE(
      ffmpeg({"-f", "lavfi", "-i", "color=c=0x3366CC:s=320x90:d=1:r=24", "-c:v", "mjpeg", "-q:v", "2", named.string()},
             tmp.path()));
  // No FFmpeg was placed near the editor and PATH is left alone, so the order of choice leads to
  // the installed GStreamer.
  auto preview = start_video_preview(editor, named, false, 48000);
  ASSERT_TRUE(preview) << preview.error().to_string();
  const auto frames = first_frames(*preview, 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const VideoFrame& f : frames) expect_banded_frame(f);
}

// Two images in a stream with bytes around them, cut from reads of any size.
TEST(MjpegCutter, ImagesSplitAcrossReadsComeOutWhole) {
  zem::testing::TempDir tmp("zem-mjpeg");
  for (const char* color : {"red", "blue"}) {
    const auto run = zem::testing::run_program(
        "/usr/bin/convert", {"-size", "16x8", std::string("xc:") + color, "-strip", std::string(color) + ".jpg"},
        tmp.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const auto red = read_bytes(tmp.path() / "red.jpg");
  const auto blue = read_bytes(tmp.path() / "blue.jpg");
  std::vector<std::uint8_t> stream{0x00, 0xFF, 0x12};
  stream.insert(stream.end(), red.begin(), red.end());
  // Both bytes of the end marker are here but not side by side, and the stream opens with a lone
  // 0xFF in the same way; neither may start or end an image.
  stream.insert(stream.end(), {0xFF, 0x00, 0xD9});
  stream.insert(stream.end(), blue.begin(), blue.end());
  // Where the first image's end marker is split between two reads.
  const std::size_t marker_split = 3 + red.size() - 1;

  struct Case {
    const char* what;
    std::vector<std::size_t> cuts;  // read sizes, repeated to the end
  };
  const Case cases[] = {
      {"1-byte reads", {1}},
      {"7-byte reads", {7}},
      {"8191-byte reads", {8191}},
      {"0xFF ending one read and 0xD9 starting the next", {marker_split, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A cutter keeps the unfinished image from one feed to the next, so each case starts with a
    // new one.
    MjpegCutter cutter;
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
      // The last read size repeats once the list runs out: {marker_split, 1} gives one long read
      // that stops just before the 0xD9, then single bytes. The outer min shortens the final read
      // to what is left.
      const std::size_t n = std::min(c.cuts[std::min(i, c.cuts.size() - 1)], stream.size() - at);
      ASSERT_TRUE(cutter.feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t> f) {
        frames.emplace_back(f.begin(), f.end());
        return true;
      }));
      at += n;
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], red);
    EXPECT_EQ(frames[1], blue);
  }
}

TEST(MjpegCutter, AnImageWithoutEndIsDroppedPastFourMebibytes) {
  std::vector<std::uint8_t> stream{0xFF, 0xD8};
  // The two start bytes count towards the size, so the image runs 100 bytes past the limit. The
  // filler 0x11 can't form a marker.
  stream.resize(MjpegCutter::kMaxFrameBytes + 100, 0x11);
  const std::vector<std::uint8_t> small{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  stream.insert(stream.end(), small.begin(), small.end());
  MjpegCutter cutter;
  std::vector<std::vector<std::uint8_t>> frames;
  cutter.feed(stream, [&](std::span<const std::uint8_t> f) {
    frames.emplace_back(f.begin(), f.end());
    return true;
  });
  // Had the oversized image been kept, the small one's end marker would have closed it and the
  // single frame would be the huge one. Getting exactly `small` shows that the cutter dropped the
  // first and found the next start marker within the same feed.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], small);
}

}  // namespace
}  // namespace zem_editor
