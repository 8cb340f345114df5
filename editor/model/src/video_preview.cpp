/*
 * Shows a video by running FFmpeg or GStreamer as a child process and reading its output from a
 * pipe. start_video_preview spawns the decoder and hands the pipe to a detached thread, which cuts
 * the stream into JPEG pictures, decodes them and sends them through a channel; sound goes the
 * same way as samples from a second FFmpeg. VideoPreview owns the processes and the receiving
 * ends, the threads own the pipes, and destroying the preview ends both. The user of the frames
 * drains them with take_latest_video_frame.
 */
#include "zem_editor_model/video_preview.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_resource/resources.hpp"

extern char** environ;

namespace zem_editor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFrameCapacity = 2;
constexpr std::size_t kSoundCapacity = 12;

// Kills the process and waits for it, so that no zombie remains. The guard matters because kill
// treats 0 and -1 as groups of processes, and setting the id to -1 makes a second call do nothing.
void stop_process(PreviewProcess& p) {
  if (p.pid <= 0) return;
  kill(p.pid, SIGKILL);
  while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  p.pid = -1;
}

std::optional<fs::path> own_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// Looks beside the program and then in the neighboring lib folder: for /opt/app/bin/editor that is
// /opt/app/bin/ffmpeg/ffmpeg, then /opt/app/lib/zem/ffmpeg/ffmpeg.
std::optional<fs::path> local_ffmpeg(const std::optional<fs::path>& editor_program) {
  if (!editor_program || !editor_program->has_parent_path()) return std::nullopt;
  const fs::path folder = editor_program->parent_path();
  std::error_code ec;
  for (const fs::path& candidate : {folder / "ffmpeg" / "ffmpeg", folder.parent_path() / "lib/zem/ffmpeg/ffmpeg"})
    if (fs::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

// "-re" paces the output at playing speed, and the whitelist keeps a media file from making FFmpeg
// open network addresses. Two channels of little-endian 16-bit samples are what read_pcm_samples
// expects, so the format changes in both places or not at all.
std::vector<std::string> ffmpeg_sound_args(const fs::path& video, std::uint32_t sample_rate) {
  return {"-nostdin",
          "-loglevel",
          "error",
          "-re",
          "-protocol_whitelist",
          "file,pipe",
          "-i",
          video.string(),
          "-map",
          "0:a:0",
          "-vn",
          "-ac",
          "2",
          "-ar",
          fmt::format("{}", sample_rate),
          "-c:a",
          "pcm_s16le",
          "-f",
          "s16le",
          "pipe:1"};
}

// One read into `buffer` after its first `held` bytes; 0 at the end of the
// stream or on an error.
std::size_t read_more(int output, std::span<std::uint8_t> buffer, std::size_t held) {
  // The caller must leave room after `held`, because a read of zero bytes returns 0 and would pass
  // for the end of the stream.
  for (;;) {
    const ssize_t n = read(output, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

}  // namespace

VideoPreview::VideoPreview(PreviewProcess video, zem::Receiver<VideoFrame> frames, std::optional<PreviewProcess> sound,
                           std::optional<zem_audio::SampleReceiver> sound_blocks)
    : video_(video), frames_(std::move(frames)), sound_(sound), sound_blocks_(std::move(sound_blocks)) {}

// A plain move would leave the optional in `other` filled with the same process id, and its
// destructor would then kill the process that now belongs here. The exchange empties it.
VideoPreview::VideoPreview(VideoPreview&& other) noexcept
    : video_status_(other.video_status_),
      video_(std::exchange(other.video_, PreviewProcess{})),
      frames_(std::move(other.frames_)),
      sound_(std::exchange(other.sound_, std::nullopt)),
      sound_blocks_(std::exchange(other.sound_blocks_, std::nullopt)) {}

VideoPreview::~VideoPreview() {
  // The readers own the pipes' reading ends and close them when they see
  // the end of the stream or the receivers gone; closing them here could
  // pull a descriptor from under a read in progress.
  if (video_.pid > 0) kill(video_.pid, SIGKILL);
  if (sound_) stop_process(*sound_);
  // Once the receiver is gone, the reader's next send fails and its loop ends, even with data left
  // in the pipe.
  sound_blocks_.reset();
  frames_ = zem::Receiver<VideoFrame>();
  // The video process was signalled above but not yet waited for, so its id cannot have passed to
  // another process and the second kill is harmless.
  stop_process(video_);
}

namespace {

// The exit status of a process that has ended, reaped now (its id is
// forgotten so nothing signals it again); none while it runs.
zem::Result<std::optional<int>> reap_if_ended(PreviewProcess& p) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(p.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return zem::fail("checking the video decoder: {}", std::strerror(errno));
  if (r == 0) return std::optional<int>();
  p.pid = -1;
  return std::optional<int>(WIFEXITED(status) ? WEXITSTATUS(status)
                                              : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

}  // namespace

// The status is kept because a process can be reaped just once; later calls answer from
// video_status_.
zem::Result<std::optional<int>> VideoPreview::video_exit() {
  if (video_status_ || video_.pid <= 0) return video_status_;
  auto ended = reap_if_ended(video_);
  if (ended && *ended) video_status_ = **ended;
  return ended;
}

// After the end has been seen, the id is -1, so later calls return false without waiting and
// sound_pid returns none.
zem::Result<bool> VideoPreview::sound_running() {
  if (!sound_ || sound_->pid <= 0) return false;
  auto ended = reap_if_ended(*sound_);
  if (!ended) return zem::fail(std::move(ended));
  return !ended->has_value();
}

std::optional<pid_t> VideoPreview::sound_pid() const {
  if (!sound_ || sound_->pid <= 0) return std::nullopt;
  return sound_->pid;
}

// Starts `program` with its output on a pipe and with its input and error output on /dev/null. On
// success the caller owns both the process and the pipe's reading end.
zem::Result<PreviewProcess> spawn_preview_process(const std::string& program, const std::vector<std::string>& args) {
  int pipe_ends[2];
  // Close-on-exec keeps both ends out of other children, which could otherwise hold the pipe open.
  // The copy that dup2 makes as descriptor 1 does not carry the flag, so the decoder keeps its
  // output.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return zem::fail("{}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must therefore be complete before this loop and outlive
  // the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A bare name such as "ffmpeg" is looked up in PATH, while one with a slash is run from exactly
  // that place.
  const bool search = program.find('/') == std::string::npos;
  const int err = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the writing end, or the reader would wait on after the
  // decoder has exited.
  close(pipe_ends[1]);
  if (err != 0) {
    close(pipe_ends[0]);
    return zem::fail("{}", std::strerror(err));
  }
  return PreviewProcess{pid, pipe_ends[0]};
}

// Starts the process rather than just listing its arguments. Pictures are fitted into 640x360 and
// padded: 1440x1080 becomes 480x360 with (640 - 480) / 2 = 80 pixels on each side. The output is a
// run of JPEG pictures, as MjpegCutter expects.
zem::Result<PreviewProcess> ffmpeg_video_args(const std::string& program, const fs::path& video) {
  return spawn_preview_process(
      program, {"-nostdin", "-loglevel", "error", "-re", "-protocol_whitelist", "file,pipe", "-i", video.string(),
                "-map", "0:v:0", "-an", "-vf",
                "scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,fps=24", "-f",
                "image2pipe", "-c:v", "mjpeg", "pipe:1"});
}

std::string gstreamer_file_uri(const fs::path& video) {
  const std::string& path = video.native();
  std::string uri = video.is_absolute() ? "file://" : "file:///";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // A backslash is a character of a POSIX file name, not a separator, so
    // it is escaped like any other.
    if (std::isalnum(b) || std::strchr("-._~/:", c) != nullptr)
      uri += c;
    else
      uri += fmt::format("%{:02X}", b);
  }
  return uri;
}

// Tries the bundled FFmpeg first, then GStreamer, then an FFmpeg from PATH. A bundled one that
// fails to start is an error and does not lead on to the others. `ffmpeg` stays empty when
// GStreamer is used, so no separate sound process is started then.
zem::Result<VideoPreview> start_video_preview(const std::optional<fs::path>& editor_program, const fs::path& video,
                                              bool sound_wanted, std::uint32_t sample_rate) {
  std::optional<PreviewProcess> picture;
  std::optional<std::string> ffmpeg;
  if (const auto local = local_ffmpeg(editor_program)) {
    auto started = ffmpeg_video_args(local->string(), video);
    if (!started) return zem::fail(std::move(started), "Starting bundled FFmpeg");
    picture = *started;
    ffmpeg = local->string();
  } else {
    if (zem::text::invalid_utf8_at(video.native())) return zem::fail("Video path is not valid UTF-8");
    auto started = spawn_preview_process(
        "gst-launch-1.0",
        {"-q", "playbin", "uri=" + gstreamer_file_uri(video),
         "video-sink=videoconvert ! videoscale add-borders=true ! "
         "video/x-raw,width=640,height=360,pixel-aspect-ratio=1/1 ! jpegenc ! fdsink fd=1 sync=true"});
    // Success means that the process was started, not that it can decode the video; a later
    // failure shows in video_exit and does not bring in the fallback.
    if (started) {
      picture = *started;
    } else {
      auto fallback = ffmpeg_video_args("ffmpeg", video);
      if (!fallback) return zem::fail("Video previews require GStreamer or FFmpeg for unpackaged builds");
      picture = *fallback;
      ffmpeg = "ffmpeg";
    }
  }

  std::optional<PreviewProcess> sound;
  std::optional<zem_audio::SampleReceiver> sound_blocks;
  if (sound_wanted && ffmpeg) {
    // Without its sound the picture still plays.
    if (auto started = spawn_preview_process(*ffmpeg, ffmpeg_sound_args(video, sample_rate))) {
      auto channel = zem_audio::make_sample_channel(kSoundCapacity);
      std::thread(read_pcm_samples, started->output, std::move(channel.sender)).detach();
      sound = *started;
      sound_blocks = std::move(channel.receiver);
    }
  }
  auto [sender, receiver] = zem::make_channel<VideoFrame>(kFrameCapacity);
  // From here the thread owns the descriptor and closes it when its loop ends. It is detached, so
  // VideoPreview does not wait for it.
  std::thread(read_mjpeg_frames, picture->output, std::move(sender)).detach();
  return VideoPreview(*picture, std::move(receiver), sound, std::move(sound_blocks));
}

zem::Result<VideoPreview> start_video_preview(const fs::path& video, bool sound_wanted, std::uint32_t sample_rate) {
  return start_video_preview(own_program(), video, sound_wanted, sample_rate);
}

// Cuts pictures out of the stream from the start marker FF D8 to the end marker FF D9: 00 FF D8 11
// FF D9 yields the five bytes from FF D8 on. The state lives in members, so a picture or a marker
// may be split between two calls. Returns false as soon as `frame` does, leaving the remaining
// bytes unread.
bool MjpegCutter::feed(std::span<const std::uint8_t> bytes,
                       const std::function<bool(std::span<const std::uint8_t>)>& frame) {
  for (const std::uint8_t b : bytes) {
    const bool after_ff = std::exchange(after_ff_, b == 0xFF);
    if (!inside_) {
      if (after_ff && b == 0xD8) {
        inside_ = true;
        buffer_.assign({0xFF, 0xD8});
        after_ff_ = false;
      }
      continue;
    }
    if (after_ff && b == 0xD9) {
      // The FF before it was already stored as an ordinary byte, so adding D9 completes the
      // picture.
      buffer_.push_back(b);
      inside_ = false;
      after_ff_ = false;
      // The span views buffer_, which the next picture overwrites, so the callback must not keep
      // it.
      if (!frame(buffer_)) return false;
      continue;
    }
    if (buffer_.size() >= kMaxFrameBytes) {
      // A stream without end markers cannot grow without bound.
      inside_ = false;
      // The partial picture is dropped whole, and the search for a start marker begins again.
      buffer_.clear();
      continue;
    }
    buffer_.push_back(b);
  }
  return true;
}

// Runs until the stream ends, a read fails or the receiver is gone, then closes the pipe it was
// given.
void read_mjpeg_frames(int output, zem::Sender<VideoFrame> frames) {
  std::vector<std::uint8_t> buffer(8192);
  MjpegCutter cutter;
  auto send = [&](std::span<const std::uint8_t> jpeg) {
    auto image = zem_resource::decode_image(jpeg);
    if (!image) return true;  // a picture that does not decode is skipped
    return frames.send(VideoFrame{image->width, image->height, std::move(image->pixels)});
  };
  while (const std::size_t n = read_more(output, buffer, 0))
    if (!cutter.feed(std::span(buffer).first(n), send)) break;
  close(output);
}

void read_pcm_samples(int output, zem_audio::SampleSender blocks) {
  std::array<std::uint8_t, 4096> buffer{};
  std::size_t held = 0;  // 0 to 3 bytes of a stereo frame not yet whole
  while (const std::size_t n = read_more(output, buffer, held)) {
    held += n;
    // Cuts `held` down to whole stereo frames of 2 channels * 2 bytes. With 4095 bytes, 4092 are
    // whole and give 2046 floats, and the other 3 move to the front to be completed by the next
    // read.
    const std::size_t whole = held / 4 * 4;
    if (whole > 0) {
      std::vector<float> block(whole / 2);
      for (std::size_t i = 0; i < block.size(); ++i) {
        // The low byte comes first: 00 80 makes 0x8000, which is -32768 as a signed value and -1.0
        // after the division. The highest sample, 32767, ends just below 1.0.
        const auto sample = static_cast<std::int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
        block[i] = static_cast<float>(sample) / 32768.0f;
      }
      if (!blocks.send(std::move(block))) break;
      std::memmove(buffer.data(), buffer.data() + whole, held - whole);
      held -= whole;
    }
  }
  close(output);
}

// Drains what has arrived without waiting and keeps the newest, so a slow caller skips pictures
// instead of falling behind. Empty means that nothing new was there.
std::optional<VideoFrame> take_latest_video_frame(zem::Receiver<VideoFrame>& frames) {
  std::optional<VideoFrame> latest;
  std::optional<VideoFrame> item;
  while (frames.try_recv(item) == zem::RecvStatus::Item) latest = std::move(item);
  return latest;
}

}  // namespace zem_editor
