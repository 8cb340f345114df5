/*
 * Turns file contents into small previews: text or raw bytes, a picture of a font's letters, and
 * the peaks of a sound. The font and audio paths read a file up to a size limit and refuse a
 * truncated read, while the text path accepts one and passes the fact on. A font is drawn line by
 * line into one RGBA image through FreeType. A sound is decoded in blocks that feed a
 * PeakCollector, which yields the frame count for the duration and the peaks for the drawing.
 */
#include "zem_editor_model/preview_decoders.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "zem_audio/decode.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

namespace fs = std::filesystem;

// Expects the extension without its dot and in lower case; anything unrecognised is shown as plain
// text.
TextKind text_kind_of(std::string_view extension) {
  if (extension == "x") return TextKind::Script;
  if (extension == "md") return TextKind::Markdown;
  return TextKind::Plain;
}

namespace {

// Whether `tail` is the beginning of one character cut short.
bool starts_a_character(std::string_view tail) {
  // A UTF-8 character has at most 4 bytes, so a cut one leaves 1 to 3. The bytes E2 82 qualify: E2
  // announces 3 bytes, only 2 are there, and 82 is a continuation byte.
  if (tail.empty() || tail.size() > 3) return false;
  const auto lead = static_cast<unsigned char>(tail[0]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  // Length 0 marks a byte that cannot lead a character. A tail that already has its full length is
  // malformed, not cut.
  if (length == 0 || tail.size() >= length) return false;
  return std::ranges::all_of(tail.substr(1), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

}  // namespace

// Decides by content; the extension only selects the kind of text. Invalid UTF-8 or a zero byte
// makes the file binary, since a zero byte is valid UTF-8 but not expected in text.
std::variant<TextPreview, BinaryPreview> text_or_binary_preview(LimitedRead read, std::string_view extension) {
  std::vector<unsigned char>& bytes = read.bytes;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto bad = zem::text::invalid_utf8_at(view);
  // The limit may cut a character in two: then only the cut is at fault.
  if (read.truncated && bad && starts_a_character(view.substr(*bad))) {
    // Drops the partial character, so a read ending in C3, the first half of a two-byte letter,
    // stays text without that byte.
    bytes.resize(*bad);
    bad.reset();
  }
  const bool has_zero = std::ranges::find(bytes, 0) != bytes.end();
  if (bad || has_zero) {
    BinaryPreview out;
    // Must be computed before the resize below, which discards the size it compares.
    out.more = read.truncated || bytes.size() > kBinaryPreviewBytes;
    bytes.resize(std::min(bytes.size(), kBinaryPreviewBytes));
    out.bytes = std::move(bytes);
    return out;
  }
  return TextPreview{std::string(bytes.begin(), bytes.end()), read.truncated, text_kind_of(extension)};
}

namespace {

constexpr std::uint32_t kSampleWidth = 960;
constexpr std::uint32_t kSampleHeight = 288;
constexpr std::uint64_t kFontLimit = 32ull * 1024 * 1024;

struct FreeTypeDone {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Draws one line with its left end at `x` on `baseline`, blending covered
// pixels toward the text colour.
void draw_line(FT_Face face, PreviewImage& image, std::string_view text, float pixel_size, float x, float baseline) {
  // Pixel size over the font's full height (ascent less descent).
  const double height_units = static_cast<double>(face->ascender) - face->descender;
  // The height is divided by next, so a face without a positive one draws nothing.
  if (height_units <= 0) return;
  const double scale = pixel_size / height_units;
  // FreeType wants pixels per em, while pixel_size covers ascent to descent. With ascender 1900,
  // descender -500 and 2048 units per em, size 62 gives 62 / 2400 * 2048, rounded to 53.
  const auto ppem = static_cast<FT_UInt>(std::lround(scale * face->units_per_EM));
  if (FT_Set_Pixel_Sizes(face, 0, std::max<FT_UInt>(ppem, 1)) != 0) return;
  constexpr unsigned char kInk[3] = {244, 238, 248};
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    // Advances at least one byte, so the loop ends even if no character could be read.
    const std::size_t n = std::max<std::size_t>(zem::text::utf8_scalar(text, i, c), 1);
    i += n;
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (previous != 0 && FT_HAS_KERNING(face)) {
      // Unscaled kerning is in font units, hence the multiplication by scale: -100 units at 62 /
      // 2400 moves the pen about 2.6 pixels left.
      FT_Vector kern{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0)
        x += static_cast<float>(kern.x * scale);
    }
    previous = glyph;
    // A glyph that fails to load is skipped without moving the pen.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    // A space has no outline points, so nothing is rendered, but the pen still advances below.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0 &&
        FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bitmap = slot->bitmap;
      const int left = static_cast<int>(std::floor(x)) + slot->bitmap_left;
      // bitmap_top counts upwards from the baseline while image rows grow downwards, so it is
      // subtracted. Signed positions let the loops clip glyphs that start outside the image.
      const int top = static_cast<int>(std::floor(baseline)) - slot->bitmap_top;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = top + static_cast<int>(row);
        if (y < 0 || y >= static_cast<int>(image.height)) continue;
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const int px = left + static_cast<int>(col);
          if (px < 0 || px >= static_cast<int>(image.width)) continue;
          const float coverage = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
          if (coverage <= 0.0f) continue;
          unsigned char* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + px) * 4];
          // Blends the three colour bytes and leaves alpha at 255. Coverage 128 over a red of 26
          // gives 0.502 * 244 + 0.498 * 26, about 135.
          for (int k = 0; k < 3; ++k)
            p[k] = static_cast<unsigned char>(
                std::clamp(std::lround(coverage * kInk[k] + (1.0f - coverage) * p[k]), 0l, 255l));
        }
      }
    }
    // linearHoriAdvance is 16.16 fixed point, so 1'900'544 means 29 pixels. Using the unrounded
    // advance keeps rounding errors from adding up along the line.
    x += static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
  }
}

}  // namespace

zem::Result<PreviewImage> font_sample_image(std::span<const unsigned char> bytes) {
  FT_Library raw_lib = nullptr;
  if (FT_Init_FreeType(&raw_lib) != 0) return zem::fail("reading font preview: the font library cannot start");
  std::unique_ptr<FT_LibraryRec_, FreeTypeDone> lib(raw_lib);
  FT_Face raw_face = nullptr;
  if (const FT_Error e = FT_New_Memory_Face(lib.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &raw_face);
      e != 0) {
    const char* why = FT_Error_String(e);
    return zem::fail("reading font preview: {}", why ? why : "not a font the font library reads");
  }
  // Declared after lib so that it is destroyed first; FT_Done_FreeType also frees the library's
  // faces, and the reverse order would release this one twice.
  std::unique_ptr<FT_FaceRec_, FaceDone> face(raw_face);

  PreviewImage image;
  image.width = kSampleWidth;
  image.height = kSampleHeight;
  image.pixels.resize(std::size_t{kSampleWidth} * kSampleHeight * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 26;
    image.pixels[i + 1] = 25;
    image.pixels[i + 2] = 35;
    image.pixels[i + 3] = 255;
  }
  draw_line(face.get(), image, "The quick brown fox", 62.0f, 35.0f, 82.0f);
  draw_line(face.get(), image, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 38.0f, 35.0f, 160.0f);
  draw_line(face.get(), image, "abcdefghijklmnopqrstuvwxyz 0123456789", 35.0f, 35.0f, 232.0f);
  return image;
}

zem::Result<PreviewImage> font_sample_preview(const zem_resource::Resources& resources, std::string_view path) {
  auto read = read_file_limited(resources, path, kFontLimit);
  if (!read) return zem::fail(std::move(read));
  if (read->truncated) return zem::fail("This font exceeds the 32 MiB preview limit");
  return font_sample_image(read->bytes);
}

namespace {

constexpr std::uint64_t kAudioLimit = 64ull * 1024 * 1024;

// Magnitudes of the frames as they are decoded. Past a million values the
// resolution halves (each value the larger of two), so a long sound keeps a
// few megabytes; below that the peaks come out exact.
class PeakCollector {
public:
  static constexpr std::size_t kMaxValues = std::size_t{1} << 20;

  // Blocks may be of any size, because a value left unfinished by one call continues in the next.
  // Each value takes the louder of the two channels.
  void add(std::span<const std::array<float, 2>> frames) {
    for (const auto& f : frames) {
      // fmax passes over NaN.
      current_ = std::fmax(current_, std::fmax(std::fabs(f[0]), std::fabs(f[1])));
      ++frames_;
      if (++in_current_ == per_value_) flush();
    }
  }

  // Call this once, after the last add: flushing an unfinished value breaks the even spacing that
  // later frames would rely on.
  std::vector<float> peaks() {
    if (in_current_ > 0) flush();
    std::vector<float> out;
    if (frames_ == 0) return out;
    // Rounds up so that no more than kAudioPreviewPeaks chunks result. With N as that limit, 2N +
    // 1 frames give chunks of 3.
    const std::uint64_t chunk = std::max<std::uint64_t>(1, (frames_ + kAudioPreviewPeaks - 1) / kAudioPreviewPeaks);
    for (std::uint64_t begin = 0; begin < frames_; begin += chunk) {
      const std::uint64_t end = std::min(begin + chunk, frames_);
      // Rounds outwards to whole values, so one lying across a chunk border counts in both. With 2
      // frames per value, frames 3 to 5 read values 1 and 2, which cover frames 2 to 5.
      const auto first = static_cast<std::size_t>(begin / per_value_);
      const auto last =
          static_cast<std::size_t>(std::min<std::uint64_t>((end + per_value_ - 1) / per_value_, values_.size()));
      float peak = 0.0f;
      for (std::size_t i = first; i < last; ++i) peak = std::fmax(peak, values_[i]);
      out.push_back(peak);
    }
    return out;
  }

  std::uint64_t frames() const { return frames_; }

private:
  void flush() {
    values_.push_back(current_);
    current_ = 0.0f;
    in_current_ = 0;
    if (values_.size() == kMaxValues) {
      // Halving in place works because slot i is written only after slots 2i and 2i + 1 are read,
      // and later reads lie further on. The largest magnitude survives each halving.
      for (std::size_t i = 0; i < kMaxValues / 2; ++i) values_[i] = std::fmax(values_[2 * i], values_[2 * i + 1]);
      values_.resize(kMaxValues / 2);
      per_value_ *= 2;
    }
  }

  // values_[i] covers per_value_ frames starting at frame i * per_value_; only the last may cover
  // fewer.
  std::vector<float> values_;
  std::uint64_t per_value_ = 1;
  std::uint64_t in_current_ = 0;
  float current_ = 0.0f;
  // Counts the real frames regardless of halving, so the duration stays exact.
  std::uint64_t frames_ = 0;
};

}  // namespace

zem::Result<AudioPreview> audio_preview(const zem_resource::Resources& resources, std::string_view path) {
  auto read = read_file_limited(resources, path, kAudioLimit);
  if (!read) return zem::fail(std::move(read));
  if (read->truncated) return zem::fail("This audio file exceeds the 64 MiB preview limit");
  PeakCollector collector;
  auto rate = zem_audio::decode_sound_frames(read->bytes, lowercase_extension(std::string(path)),
                                             [&](std::span<const std::array<float, 2>> frames) -> zem::Result<void> {
                                               collector.add(frames);
                                               return {};
                                             });
  if (!rate) return zem::fail(std::move(rate));
  AudioPreview out;
  // The lower bound of 1 prevents division by a zero rate. At 44100 Hz, 66150 frames last 1.5
  // seconds.
  out.duration = static_cast<float>(static_cast<double>(collector.frames()) / std::max<std::uint32_t>(*rate, 1));
  out.peaks = collector.peaks();
  return out;
}

}  // namespace zem_editor
