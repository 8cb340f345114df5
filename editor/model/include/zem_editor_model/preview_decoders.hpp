// What the Preview view shows of a project file, as plain data: text or
// binary views read under a limit, a font's sample picture and a sound's
// waveform. Runs on the preview worker.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_model/image_preview.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

enum class TextKind : std::uint8_t { Plain = 0, Markdown = 1, Script = 2 };
TextKind text_kind_of(std::string_view extension);

inline constexpr std::uint64_t kTextPreviewLimit = 256 * 1024;
inline constexpr std::size_t kBinaryPreviewBytes = 256;

struct TextPreview {
  std::string text;
  bool truncated = false;  // the file is longer than the limit
  TextKind kind = TextKind::Plain;
};
struct BinaryPreview {
  std::vector<unsigned char> bytes;  // the first bytes, at most 256
  bool more = false;                 // the file holds more than these
};

// A file's first bytes (read with the text limit) as text when they are
// UTF-8 without a zero byte, else as the start of a binary file.
std::variant<TextPreview, BinaryPreview> text_or_binary_preview(LimitedRead read, std::string_view extension);

// A 960 × 288 sample picture of a font file of the project (at most 32 MiB):
// three lines of letters and digits, light on dark.
zem::Result<PreviewImage> font_sample_preview(const zem_resource::Resources& resources, std::string_view path);
// The same from the font's bytes.
zem::Result<PreviewImage> font_sample_image(std::span<const unsigned char> bytes);

// A sound's waveform: at most 256 peaks, each the largest magnitude of
// either channel over its share of the frames, and the length in seconds.
struct AudioPreview {
  std::vector<float> peaks;
  float duration = 0.0f;
};
inline constexpr std::size_t kAudioPreviewPeaks = 256;
// A project sound file (at most 64 MiB), decoded packet by packet: memory
// stays small however long the sound is.
zem::Result<AudioPreview> audio_preview(const zem_resource::Resources& resources, std::string_view path);

}  // namespace zem_editor
