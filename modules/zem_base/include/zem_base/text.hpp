// Small text helpers shared by the document readers and writers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem::text {

// Decodes the UTF-8 scalar value at s[i]. Returns its length in bytes (1 to
// 4) and stores the value in `cp`, or returns 0 when the bytes there are not
// a well-formed scalar (overlong forms, surrogates, values past U+10FFFF and
// truncated sequences included).
std::size_t utf8_scalar(std::string_view s, std::size_t i, char32_t& cp);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

// Byte offset of the first invalid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes);

// The bytes as text, each maximal invalid sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether a scalar has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes characters with the White_Space property at both ends; malformed
// bytes are never trimmed.
std::string_view trim_white_space(std::string_view s);

// Rewrites a shortest round-trip number text in exponent form ("1e+300",
// "-1.5e-07", "2.5e3") as plain positional digits ("1000…0", "-0.00000015",
// "2500"). Text without an exponent is returned unchanged.
std::string expand_exponent(std::string_view shortest);

}  // namespace zem::text
