// Video previews: an outside decoder (FFmpeg beside the editor, else
// GStreamer, else FFmpeg on the search path) plays the file as a stream of
// 640 × 360 JPEG pictures on its standard output; a reader thread cuts and
// decodes them. With FFmpeg a second process writes the sound as raw 16-bit
// stereo for the mixer's preview stream.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zem_audio/mixer.hpp"
#include "zem_base/channel.hpp"
#include "zem_base/error.hpp"

namespace zem_editor {

// One decoded picture: 8-bit RGBA rows from the top.
struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A started decoder and the reading end of its standard output.
struct PreviewProcess {
  pid_t pid = -1;
  int output = -1;
};

// A playing video; dropping it stops the decoders and reaps them.
class VideoPreview {
public:
  VideoPreview(PreviewProcess video, zem::Receiver<VideoFrame> frames, std::optional<PreviewProcess> sound,
               std::optional<zem_audio::SampleReceiver> sound_blocks);
  VideoPreview(VideoPreview&& other) noexcept;
  VideoPreview& operator=(VideoPreview&&) = delete;
  VideoPreview(const VideoPreview&) = delete;
  ~VideoPreview();

  zem::Receiver<VideoFrame>& frames() { return frames_; }
  // The sound blocks for the mixer's preview stream, taken once; none when
  // no sound process runs.
  std::optional<zem_audio::SampleReceiver> take_sound() { return std::exchange(sound_blocks_, std::nullopt); }
  pid_t video_pid() const { return video_.pid; }
  std::optional<pid_t> sound_pid() const;
  // The picture decoder's exit status once it has ended (it is reaped
  // then); none while it runs.
  zem::Result<std::optional<int>> video_exit();
  // Whether a sound decoder was started and still runs (reaped once ended).
  zem::Result<bool> sound_running();

private:
  std::optional<int> video_status_;
  PreviewProcess video_;
  zem::Receiver<VideoFrame> frames_;
  std::optional<PreviewProcess> sound_;
  std::optional<zem_audio::SampleReceiver> sound_blocks_;
};

// Starts the preview of `video`, looking for a local FFmpeg beside
// `editor_program` (`ffmpeg/ffmpeg` in its folder, `lib/zem/ffmpeg/ffmpeg`
// in the parent); sound only when wanted, at `sample_rate`.
zem::Result<VideoPreview> start_video_preview(const std::optional<std::filesystem::path>& editor_program,
                                              const std::filesystem::path& video, bool sound_wanted,
                                              std::uint32_t sample_rate);
// The same from the running editor's own program.
zem::Result<VideoPreview> start_video_preview(const std::filesystem::path& video, bool sound_wanted,
                                              std::uint32_t sample_rate);

// Starts `program` (searched on PATH when it holds no "/") with standard
// input from the null device, standard output piped, standard error
// discarded.
zem::Result<PreviewProcess> spawn_preview_process(const std::string& program, const std::vector<std::string>& args);
// Starts FFmpeg writing the video's pictures as JPEGs on its output.
zem::Result<PreviewProcess> ffmpeg_video_args(const std::string& program, const std::filesystem::path& video);
// The file URI GStreamer is given: every byte but letters, digits and
// "-._~/:" percent-encoded.
std::string gstreamer_file_uri(const std::filesystem::path& video);

// Cuts a byte stream into JPEG images at their start and end markers, across
// any split of the stream; an image over 4 MiB is dropped.
class MjpegCutter {
public:
  static constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
  // Calls `frame` with each complete image; stops early (false) when it
  // returns false.
  bool feed(std::span<const std::uint8_t> bytes, const std::function<bool(std::span<const std::uint8_t>)>& frame);

private:
  std::vector<std::uint8_t> buffer_;
  bool inside_ = false;
  bool after_ff_ = false;
};

// Reader thread bodies; each closes `output` when it ends.
void read_mjpeg_frames(int output, zem::Sender<VideoFrame> frames);
void read_pcm_samples(int output, zem_audio::SampleSender blocks);

// The newest frame waiting, dropping older ones; none when none waits.
std::optional<VideoFrame> take_latest_video_frame(zem::Receiver<VideoFrame>& frames);

}  // namespace zem_editor
