// Unicode character properties and case mapping, backed by tables generated
// at build time from the Unicode Character Database (Alphabetic and Numeric
// are zem_base's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zem_x::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct CaseMapping {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];
};

namespace tables {
extern const CodeRange white_space[];
extern const std::size_t white_space_size;
extern const CodeRange cased[];
extern const std::size_t cased_size;
extern const CodeRange case_ignorable[];
extern const std::size_t case_ignorable_size;
extern const CaseMapping to_upper[];
extern const std::size_t to_upper_size;
extern const CaseMapping to_lower[];
extern const std::size_t to_lower_size;
}  // namespace tables

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Full (possibly multi-character) case conversion of UTF-8 text; lower-casing
// applies the Final_Sigma rule.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// UTF-8 decoding: one scalar value per call, invalid bytes read as U+FFFD
// one byte at a time.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// The text without leading and trailing White_Space characters.
std::string trim(std::string_view text);
// Number of scalar values in the text.
std::size_t count_chars(std::string_view text);

}  // namespace zem_x::unicode
