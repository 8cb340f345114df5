// What the Preview view shows of a project file, built on the preview
// worker: the kind chosen by extension, text or binary views read under a
// limit, and a font's sample picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor/image_preview.hpp"

namespace zem_editor {

// The extension of a path's last part, ASCII letters lowered; empty for
// "..", a name without a dot or beginning with its only dot, and an
// extension that is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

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

}  // namespace zem_editor
