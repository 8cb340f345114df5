// UTF-8 helpers for file names and project paths, shared with the modules
// that take project paths from games and documents.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zem_resource::text {

// Byte offset of the first invalid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes);
// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view s);

inline std::string_view as_chars(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zem_resource::text
