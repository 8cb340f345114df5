// UTF-8 helpers for file names and project paths, shared with the modules
// that take project paths from games and documents.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem_base/text.hpp"

namespace zem_resource::text {

// The shared UTF-8 helpers, under the names this module's callers use.
using zem::text::invalid_utf8_at;
using zem::text::lossy_utf8;
using zem::text::trim_white_space;

inline std::string_view as_chars(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zem_resource::text
