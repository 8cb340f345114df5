// The x lexer's and string methods' view of Unicode text: the properties
// and UTF-8 coding are zem_base's, under the names the interpreter uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zem_base/text.hpp"

namespace zem_x::unicode {

using zem::text::append_utf8;
using zem::text::is_alphabetic;
using zem::text::is_numeric;
using zem::text::is_white_space;

// UTF-8 decoding: one scalar value per call, invalid bytes read as U+FFFD
// one byte at a time.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
// The text without leading and trailing White_Space characters.
std::string trim(std::string_view text);
// Number of scalar values in the text.
std::size_t count_chars(std::string_view text);

}  // namespace zem_x::unicode
