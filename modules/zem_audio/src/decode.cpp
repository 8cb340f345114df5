#include "zem_audio/decode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "zem_base/log.hpp"

namespace zem_audio {
namespace {

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return buf;
}

zem::Error av_failure(std::string_view what, int code) {
  return zem::Error(av_error_text(code)).context(std::string(what));
}

// The containers a sound file may be in. Nothing else is probed, so a file
// can never make the demuxer reach for other files or URLs.
constexpr const char* kContainers = "wav,w64,ogg,mov,mp4,m4a,3gp,3g2,mj2,flac,mp3,aac";

struct MemorySource {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

int read_memory(void* opaque, std::uint8_t* buf, int want) {
  auto& src = *static_cast<MemorySource*>(opaque);
  if (src.pos >= src.size) return AVERROR_EOF;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(want), src.size - src.pos);
  std::memcpy(buf, src.data + src.pos, n);
  src.pos += n;
  return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto& src = *static_cast<MemorySource*>(opaque);
  const auto size = static_cast<std::int64_t>(src.size);
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(src.pos);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  const std::int64_t target = base + offset;
  if (target < 0 || target > size) return AVERROR(EINVAL);
  src.pos = static_cast<std::size_t>(target);
  return target;
}

// FFmpeg's own complaints about a damaged file go to the log at debug
// level instead of standard error; the error value says what matters.
void forward_ffmpeg_log(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  zem::log::target("zem_audio")->debug("ffmpeg: {}", text);
}

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(forward_ffmpeg_log); });
}

int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Owners of the FFmpeg objects, released in reverse order of creation.
struct Session {
  MemorySource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;

  ~Session() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);  // leaves a custom io alone
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// Keeps only ASCII letters (lowered) and digits of the hint: it becomes
// part of a name the prober only compares against known extensions.
std::string probe_name(std::string_view hint) {
  std::string name = "sound";
  std::string ext;
  for (char c : hint.substr(0, 16)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ext += c;
  }
  if (!ext.empty()) name += "." + ext;
  return name;
}

// Decodes frames out of the codec and hands them on, converted to stereo
// f32, one decoded packet at a time.
class FrameSink {
public:
  FrameSink(Session& s, const FrameConsumer& take) : s_(s), take_(take) {}
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  ~FrameSink() { av_channel_layout_uninit(&layout_); }

  // Takes every frame the decoder has ready.
  zem::Result<void> drain() {
    for (;;) {
      const int r = avcodec_receive_frame(s_.codec, s_.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r == AVERROR_INVALIDDATA) continue;  // a malformed packet yields nothing
      if (r < 0) return zem::fail(av_failure("decoding the sound file", r));
      auto appended = append(*s_.frame);
      av_frame_unref(s_.frame);
      if (!appended) return appended;
    }
  }

  std::uint32_t rate() const { return rate_; }

private:
  zem::Result<void> convert_setup(const AVFrame& f) {
    const bool same = s_.swr && f.format == format_ && f.sample_rate == swr_rate_ &&
                      av_channel_layout_compare(&f.ch_layout, &layout_) == 0;
    if (same) return {};
    swr_free(&s_.swr);
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &f.ch_layout) < 0) return zem::fail("decoding the sound file");
    const int rate = f.sample_rate > 0 ? f.sample_rate : 48000;
    // Same layout and rate on both sides: a sample format conversion only.
    auto* layout = const_cast<AVChannelLayout*>(&f.ch_layout);
    int r = swr_alloc_set_opts2(&s_.swr, layout, AV_SAMPLE_FMT_FLT, rate, layout, static_cast<AVSampleFormat>(f.format),
                                rate, 0, nullptr);
    if (r >= 0) r = swr_init(s_.swr);
    if (r < 0) {
      swr_free(&s_.swr);
      return zem::fail(av_failure("decoding the sound file", r));
    }
    format_ = f.format;
    swr_rate_ = f.sample_rate;
    return {};
  }

  zem::Result<void> append(const AVFrame& f) {
    if (f.nb_samples <= 0) return {};
    if (f.sample_rate > 0) rate_ = static_cast<std::uint32_t>(f.sample_rate);
    const int channels = f.ch_layout.nb_channels;
    if (channels < 1) return {};  // no channels: nothing to copy
    if (auto r = convert_setup(f); !r) return r;

    const auto capacity = static_cast<std::uint64_t>(f.nb_samples);
    const std::uint64_t need = capacity * static_cast<std::uint64_t>(channels);
    if (need > std::numeric_limits<std::size_t>::max() / sizeof(float) ||
        need > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      return zem::fail("duration too large");
    if (copy_.size() < need) copy_.resize(static_cast<std::size_t>(need));

    auto* out = reinterpret_cast<std::uint8_t*>(copy_.data());
    const int got =
        swr_convert(s_.swr, &out, f.nb_samples, const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
    if (got < 0) return zem::fail(av_failure("decoding the sound file", got));

    const auto frames = static_cast<std::size_t>(got);
    stereo_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const float* frame = copy_.data() + i * static_cast<std::size_t>(channels);
      stereo_[i] = {frame[0], channels == 1 ? frame[0] : frame[1]};
    }
    return take_(stereo_);
  }

  Session& s_;
  const FrameConsumer& take_;
  std::vector<float> copy_;
  std::vector<std::array<float, 2>> stereo_;
  std::uint32_t rate_ = 0;
  int format_ = -1;
  int swr_rate_ = -1;
  AVChannelLayout layout_{};
};

}  // namespace

zem::Result<std::uint32_t> decode_sound_frames(std::span<const unsigned char> bytes, std::string_view hint,
                                               const FrameConsumer& take) {
  route_ffmpeg_log();
  Session s;
  s.source = MemorySource{bytes.data(), bytes.size(), 0};

  constexpr int kIoBuffer = 64 * 1024;
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!io_buffer) return zem::fail("out of memory");
  s.io = avio_alloc_context(io_buffer, kIoBuffer, 0, &s.source, read_memory, nullptr, seek_memory);
  if (!s.io) {
    av_free(io_buffer);
    return zem::fail("out of memory");
  }
  s.format = avformat_alloc_context();
  if (!s.format) return zem::fail("out of memory");
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.format->io_open = refuse_open;
  s.format->format_whitelist = av_strdup(kContainers);
  s.format->protocol_whitelist = av_strdup("none");

  const std::string name = probe_name(hint);
  if (int r = avformat_open_input(&s.format, name.c_str(), nullptr, nullptr); r < 0) {
    // On failure the context is freed by FFmpeg and the pointer cleared.
    return zem::fail(av_failure("unsupported or damaged sound file", r));
  }
  // Fills in codec parameters that some containers only carry in packets;
  // what it can't find the decoder finds on its own.
  avformat_find_stream_info(s.format, nullptr);

  int track = -1;
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVCodecParameters* par = s.format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return zem::fail("the file has no audio");

  const AVCodecParameters* par = s.format->streams[track]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    return zem::fail(
        zem::Error::format("no decoder for {}", avcodec_get_name(par->codec_id)).context("unsupported audio codec"));
  }
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec) return zem::fail("out of memory");
  if (int r = avcodec_parameters_to_context(s.codec, par); r < 0)
    return zem::fail(av_failure("unsupported audio codec", r));
  if (int r = avcodec_open2(s.codec, decoder, nullptr); r < 0)
    return zem::fail(av_failure("unsupported audio codec", r));

  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) return zem::fail("out of memory");

  FrameSink sink(s, take);
  for (;;) {
    const int r = av_read_frame(s.format, s.packet);
    if (r == AVERROR_EOF) break;
    if (r < 0) return zem::fail(av_failure("reading the sound file", r));
    if (s.packet->stream_index != track) {
      av_packet_unref(s.packet);
      continue;
    }
    const int sent = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (sent == AVERROR_INVALIDDATA) continue;  // malformed packet: skipped
    if (sent < 0 && sent != AVERROR(EAGAIN)) return zem::fail(av_failure("decoding the sound file", sent));
    if (auto d = sink.drain(); !d) return zem::fail(std::move(d.error()));
  }
  // Frames the decoder still holds back (codec delay).
  if (avcodec_send_packet(s.codec, nullptr) >= 0) {
    if (auto d = sink.drain(); !d) return zem::fail(std::move(d.error()));
  }

  return sink.rate() > 0 ? sink.rate() : 48000;
}

zem::Result<SoundClip> decode_sound_file(std::span<const unsigned char> bytes, std::string_view hint,
                                         std::uint64_t max_clip_bytes) {
  SoundClip clip;
  auto limit_text = [&] {
    if (max_clip_bytes % (1u << 20) == 0) return fmt::format("{} MiB", max_clip_bytes >> 20);
    return fmt::format("{} bytes", max_clip_bytes);
  };
  const FrameConsumer append = [&](std::span<const std::array<float, 2>> frames) -> zem::Result<void> {
    if ((clip.frames.size() + frames.size()) * sizeof(clip.frames[0]) > max_clip_bytes)
      return zem::fail("the decoded sound is larger than the limit of {} per clip", limit_text());
    clip.frames.insert(clip.frames.end(), frames.begin(), frames.end());
    return {};
  };
  auto rate = decode_sound_frames(bytes, hint, append);
  if (!rate) return zem::fail(std::move(rate));
  if (clip.frames.empty()) return zem::fail("the sound file is empty");
  clip.sample_rate = *rate;
  clip.frames.shrink_to_fit();
  return clip;
}

}  // namespace zem_audio
