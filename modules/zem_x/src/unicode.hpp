// Unicode character properties of the x lexer, backed by a table generated
// at build time from the Unicode Character Database (Alphabetic, Numeric and
// case mapping are zem_base's).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem_x::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

namespace tables {
extern const CodeRange white_space[];
extern const std::size_t white_space_size;
}  // namespace tables

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);

// UTF-8 decoding: one scalar value per call, invalid bytes read as U+FFFD
// one byte at a time.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// The text without leading and trailing White_Space characters.
std::string trim(std::string_view text);
// Number of scalar values in the text.
std::size_t count_chars(std::string_view text);

}  // namespace zem_x::unicode
